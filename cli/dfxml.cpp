/*
 * Builds a DFXML report in memory and saves it as a new file. dfxml_document writes the root
 * element with its two namespaces, then metadata, creator, source, and one volume element holding
 * a fileobject per report_file in the order given. write_file and write_run write each file's
 * fields and byte runs. Every img_offset is computed from the source's volume_offset, so the
 * volume start passed in decides all of them. write_dfxml adds only the file handling: it refuses
 * an existing path and writes through QSaveFile.
 */
#include "cli/dfxml.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <QSysInfo>
#include <QTimeZone>
#include <QXmlStreamWriter>

namespace cli {

namespace {

// Declared as the default namespace before the root element, so the child elements written without
// a namespace URI carry no prefix and fall into it.
const QString kDfxmlNamespace =
    QStringLiteral("http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML");
// Bound to the prefix dc; only the type element inside metadata uses it.
const QString kDublinCore = QStringLiteral("http://purl.org/dc/elements/1.1/");

// Renders seconds since the epoch as an ISO 8601 date and time in UTC.
QString iso_time(int64_t seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc()).toString(Qt::ISODate);
}

void write_run(QXmlStreamWriter& xml, const byte_run& run, uint64_t volume_offset) {
    xml.writeEmptyElement(QStringLiteral("byte_run"));
    xml.writeAttribute(QStringLiteral("file_offset"), QString::number(run.file_offset));
    xml.writeAttribute(QStringLiteral("fs_offset"), QString::number(run.fs_offset));
    // img_offset is the run's place on the whole image or drive: a volume starting at 1048576 with
    // fs_offset 4096 gives 1052672.
    xml.writeAttribute(QStringLiteral("img_offset"), QString::number(volume_offset + run.fs_offset));
    xml.writeAttribute(QStringLiteral("len"), QString::number(run.length));
}

// Element order is fixed by the schema's sequence for fileobject.
void write_file(QXmlStreamWriter& xml, const report_file& file, uint64_t volume_offset) {
    // Each call writes one complete fileobject; the byte_runs element is written even when the
    // file has no runs, and is then empty.
    xml.writeStartElement(QStringLiteral("fileobject"));
    xml.writeTextElement(QStringLiteral("filename"), file.path);
    if (!file.id.isEmpty()) xml.writeTextElement(QStringLiteral("id"), file.id);
    // Every fileobject gets the name type r, whatever the report_file holds.
    xml.writeTextElement(QStringLiteral("name_type"), QStringLiteral("r"));
    xml.writeTextElement(QStringLiteral("filesize"), QString::number(file.size));
    // report_file defaults to deleted, so a file whose flag is never set is reported with alloc 0.
    xml.writeTextElement(QStringLiteral("alloc"), file.deleted ? QStringLiteral("0") : QStringLiteral("1"));
    // Unset times are left out entirely rather than written as zero.
    if (file.modified) xml.writeTextElement(QStringLiteral("mtime"), iso_time(*file.modified));
    if (file.created) xml.writeTextElement(QStringLiteral("crtime"), iso_time(*file.created));
    xml.writeStartElement(QStringLiteral("byte_runs"));
    for (const byte_run& run : file.runs) write_run(xml, run, volume_offset);
    xml.writeEndElement();
    // An empty sha256 means the bytes were not read, so no hashdigest is written; otherwise the
    // raw bytes become a hex string.
    if (!file.sha256.isEmpty()) {
        xml.writeStartElement(QStringLiteral("hashdigest"));
        xml.writeAttribute(QStringLiteral("type"), QStringLiteral("sha256"));
        xml.writeCharacters(QString::fromLatin1(file.sha256.toHex()));
        xml.writeEndElement();
    }
    xml.writeEndElement();
}

}  // namespace

QByteArray dfxml_document(const report_source& source, const std::vector<report_file>& files) {
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(2);
    xml.writeStartDocument();
    xml.writeDefaultNamespace(kDfxmlNamespace);
    xml.writeNamespace(kDublinCore, QStringLiteral("dc"));
    xml.writeStartElement(kDfxmlNamespace, QStringLiteral("dfxml"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1.1.0"));

    xml.writeStartElement(QStringLiteral("metadata"));
    // Method raw is reported as a Carve Report; fat and ntfs give a File System Report.
    xml.writeTextElement(kDublinCore, QStringLiteral("type"),
                         source.method == QLatin1String("raw") ? QStringLiteral("Carve Report")
                                                               : QStringLiteral("File System Report"));
    xml.writeEndElement();

    xml.writeStartElement(QStringLiteral("creator"));
    xml.writeTextElement(QStringLiteral("program"), QStringLiteral("kestrafind-cli"));
    xml.writeTextElement(QStringLiteral("version"), QStringLiteral(KF_VERSION));
    xml.writeStartElement(QStringLiteral("execution_environment"));
    xml.writeTextElement(QStringLiteral("os_sysname"), QSysInfo::kernelType());
    xml.writeTextElement(QStringLiteral("os_release"), QSysInfo::kernelVersion());
    xml.writeTextElement(QStringLiteral("arch"), QSysInfo::currentCpuArchitecture());
    xml.writeTextElement(QStringLiteral("command_line"), source.command_line.join(u' '));
    // The moment this document is built, in UTC, not the time the scan began.
    xml.writeTextElement(QStringLiteral("start_time"),
                         QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    xml.writeEndElement();
    xml.writeEndElement();

    xml.writeStartElement(QStringLiteral("source"));
    xml.writeTextElement(QStringLiteral("image_filename"), source.image);
    xml.writeEndElement();

    // Byte runs give both the offset in the scanned volume (fs_offset) and in the image
    // or drive that holds it (img_offset); the volume's offset is their difference.
    xml.writeStartElement(QStringLiteral("volume"));
    // The same volume_offset is passed to each write_file, so every img_offset below agrees with
    // this attribute.
    xml.writeAttribute(QStringLiteral("offset"), QString::number(source.volume_offset));
    xml.writeTextElement(QStringLiteral("ftype_str"), source.method);
    for (const report_file& file : files) write_file(xml, file, source.volume_offset);
    xml.writeEndElement();

    xml.writeEndElement();
    xml.writeEndDocument();
    return out;
}

QString write_dfxml(const QString& path, const report_source& source,
                    const std::vector<report_file>& files) {
    // Checked before QSaveFile, which would otherwise replace an existing file on commit.
    if (QFile::exists(path)) return QStringLiteral("%1 exists already").arg(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return file.errorString();
    // QSaveFile writes to a temporary file and only commit moves it to path, so a failed write
    // leaves no partial report there.
    file.write(dfxml_document(source, files));
    if (!file.commit()) return file.errorString();
    // An empty string means success; any other text is the reason given to the user.
    return {};
}

}  // namespace cli
