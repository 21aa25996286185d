// Boots a repaired disk image in qemu (software emulation) and checks that our boot
// program hands over to the active partition's boot sector.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QThread>

#include "fixtures/images.h"
#include "partition/mbr.h"

namespace {

// The active partition's boot sector: reports on the first serial port what the boot
// program handed it (DL = boot drive, DS:SI = the active table entry) and halts.
const char kProbeSource[] = R"(
bits 16
org 0x7C00
    mov bx, si              ; the entry the boot program handed over, in DS (0)
    xor ax, ax
    mov ds, ax
    mov si, ok
    cmp dl, 0x80
    jne .bad
    cmp byte [bx], 0x80
    jne .bad
    mov eax, [bx + 8]
    cmp eax, [0x7C00 + 508 - 4]
    je .print
.bad:
    mov si, bad
.print:
    mov dx, 0x3F8
.next:
    lodsb
    test al, al
    jz .halt
    out dx, al
    jmp .next
.halt:
    cli
    hlt
    jmp .halt
ok:  db "KF-BOOT-OK", 13, 10, 0
bad: db "KF-BOOT-BAD-HANDOVER", 13, 10, 0
    times 504 - ($ - $$) db 0
    dd 0                    ; patched: the partition's start sector, to compare
    dw 0
    dw 0xAA55
)";

// Boots `image` as the only IDE disk and returns everything the guest wrote to its first serial
// port. -serial stdio sends that port to qemu's standard output, and -monitor none keeps anything
// else off that stream. -no-reboot makes a guest reset end qemu. The result is an empty array when
// qemu does not start within 10 seconds, which the caller then sees as a missing verdict.
QByteArray boot_serial(const QString& image) {
    QProcess qemu;
    qemu.start(QStringLiteral("qemu-system-i386"),
               {QStringLiteral("-display"), QStringLiteral("none"), QStringLiteral("-serial"),
                QStringLiteral("stdio"), QStringLiteral("-monitor"), QStringLiteral("none"),
                QStringLiteral("-no-reboot"), QStringLiteral("-m"), QStringLiteral("16"),
                QStringLiteral("-drive"), QStringLiteral("file=%1,format=raw,if=ide").arg(image)});
    if (!qemu.waitForStarted(10000)) return {};
    QByteArray out;
    // Waits for a verdict, not for speed: emulated BIOS start-up takes a second or two,
    // far longer on a loaded machine.
    auto verdict = [&] {
        // A verdict counts only once its line is complete: "KF-BOOT-" must be followed somewhere
        // by a newline, so a message cut off mid-read is not judged early.
        const auto at = out.indexOf("KF-BOOT-");
        return at >= 0 && out.indexOf('\n', at) >= 0;
    };
    // This allows at most 1200 rounds of up to 100 ms each, about two minutes; after that,
    // whatever has arrived is returned.
    for (int i = 0; i < 1200 && !verdict(); ++i) {
        qemu.waitForReadyRead(100);
        out += qemu.readAllStandardOutput();
    }
    // The probe halts instead of exiting, so qemu is killed once a verdict is in. The wait reaps
    // the process before its QProcess goes out of scope.
    qemu.kill();
    qemu.waitForFinished(5000);
    return out;
}

// For each start sector, partition::build_mbr builds an MBR from two found items and the assembled
// probe goes into the NTFS item's first sector. The probe prints OK only if it was loaded with DL
// = 0x80 and DS:SI pointing at an active entry whose start sector equals `start`.
TEST(MbrBootProgram, HandsOverToTheActivePartition) {
    if (!fixtures::have_tool(QStringLiteral("qemu-system-i386")) ||
        !fixtures::have_tool(QStringLiteral("nasm")))
        GTEST_SKIP()
            << "qemu-system-i386 (Debian package qemu-system-x86) or nasm is not installed";
    fixtures::image_dir dir;
    const QString source = dir.path(QStringLiteral("probe.asm"));
    const QString probe_bin = dir.path(QStringLiteral("probe.bin"));
    {
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kProbeSource);
    }
    ASSERT_TRUE(fixtures::run(QStringLiteral("nasm"), {QStringLiteral("-f"), QStringLiteral("bin"),
                                                       QStringLiteral("-o"), probe_bin, source}));
    QFile pf(probe_bin);
    ASSERT_TRUE(pf.open(QIODevice::ReadOnly));
    const QByteArray probe = pf.readAll();
    // nasm must emit exactly one sector, because the patch offsets below and the trailing 55 AA
    // depend on it.
    ASSERT_EQ(probe.size(), 512);

    // Near the start, and far beyond what cylinder/head/sector can reach (8 GiB), where
    // only the extended read loads the right sector.
    for (uint64_t start : {uint64_t{2048}, uint64_t{17000000}}) {
        // The sparse image ends 4096 sectors past `start`, which is exactly the end of the FAT32
        // item (start + 4095).
        const QString image =
            dir.sparse(QStringLiteral("boot-%1.img").arg(start), (start + 4096) * 512);
        const std::vector<partition_item_s> found = {
            {QStringLiteral("NTFS"), 7, start, start + 2047},
            {QStringLiteral("FAT32"), 12, start + 2048, start + 4095},
        };
        std::array<uint8_t, 512> old{};
        std::array<uint8_t, 512> mbr{};
        QString error;
        // The all-zero `old` sector is passed as the previous sector 0. The geometry is the
        // default one for an image of this size with 512-byte sectors.
        ASSERT_TRUE(partition::build_mbr(
            old, found, platform::default_geometry((start + 4096) * 512, 512), &mbr, &error));
        QByteArray sector = probe;
        // Writes `start` little-endian into bytes 504 to 507. The probe compares this dword with
        // offset 8 of the entry it was handed, which is that entry's starting sector. For start
        // 2048 (0x800) the bytes are 00 08 00 00.
        for (int i = 0; i < 4; ++i) sector[504 + i] = static_cast<char>(start >> (8 * i));
        QFile f(image);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Only sector 0 and the two sectors written below are touched; the rest of the sparse
        // image stays zero.
        f.write(reinterpret_cast<const char*>(mbr.data()), 512);
        f.seek(static_cast<qint64>(start * 512));
        f.write(sector);
        // A decoy where the first sector would land if the entry's start were misread.
        f.seek(static_cast<qint64>((start + 2048) * 512));
        // The decoy sits at start + 2048, the FAT32 item's first sector, and carries no probe, so
        // a KF-BOOT-OK can never come from it.
        f.write(QByteArray(510, '\0') + QByteArray("\x55\xAA", 2));
        f.close();

        const QByteArray serial = boot_serial(image);
        // The serial text is printed on failure, so a BAD verdict and a silent boot can be told
        // apart.
        EXPECT_TRUE(serial.contains("KF-BOOT-OK"))
            << "start " << start << ": " << serial.constData();
    }
}

// The text on the emulated screen once the boot program has shown one of its messages
// (read from video memory through the qemu monitor), or what was there after two minutes;
// a loaded machine emulates slowly.
QString boot_screen(const QString& image) {
    // Here the monitor, not the serial port, is on stdio, so commands written to qemu's standard
    // input are answered on its standard output.
    QProcess qemu;
    qemu.start(QStringLiteral("qemu-system-i386"),
               {QStringLiteral("-display"), QStringLiteral("none"), QStringLiteral("-monitor"),
                QStringLiteral("stdio"), QStringLiteral("-no-reboot"), QStringLiteral("-m"),
                QStringLiteral("16"), QStringLiteral("-drive"),
                QStringLiteral("file=%1,format=raw,if=ide").arg(image)});
    if (!qemu.waitForStarted(10000)) return {};
    QString screen;
    // Up to 400 polls, each reading the whole text screen afresh. Polling stops as soon as a
    // phrase checked below is on screen; every message the cases expect ends in "partition table"
    // or "operating system".
    for (int i = 0; i < 400; ++i) {
        QByteArray out;
        // Drops leftover monitor output, so only the reply to this round's dump is parsed.
        qemu.readAllStandardOutput();
        // Dumps 2000 16-bit words of physical memory from 0xb8000, one word per character cell of
        // the text screen.
        qemu.write("xp /2000hx 0xb8000\n");
        // 2000 character cells, eight to a line of monitor output.
        for (int wait = 0; wait < 50 && out.count("\n00000000000b8f") == 0; ++wait) {
            qemu.waitForReadyRead(100);
            out += qemu.readAllStandardOutput();
        }
        screen.clear();
        for (const QByteArray& line : out.split('\n')) {
            const int colon = line.indexOf(':');
            // Only dump lines of the form "00000000000b8…: values" are parsed; the echoed command
            // and the monitor prompt are skipped.
            if (!line.startsWith("00000000000b8") || colon < 0) continue;
            for (const QByteArray& cell : line.mid(colon + 1).simplified().split(' ')) {
                // The low byte of a cell is its character and the high byte its colour attribute.
                // For example, a cell read as 0x0741 gives 0x41, 'A'. Anything unprintable becomes
                // a space.
                const int c = cell.toInt(nullptr, 16) & 0xFF;
                screen += c >= 32 && c < 127 ? QChar(c) : QChar(u' ');
            }
        }
        if (screen.contains(QStringLiteral("partition table")) ||
            screen.contains(QStringLiteral("operating system")))
            break;
        // Pauses 200 ms between dumps so the emulated machine gets time to run.
        QThread::msleep(200);
    }
    // quit ends qemu through its monitor; kill is the fallback if qemu has not exited within five
    // seconds.
    qemu.write("quit\n");
    if (!qemu.waitForFinished(5000)) qemu.kill();
    qemu.waitForFinished(5000);
    // simplified() collapses the runs of blank cells, so on-screen text reads as words separated
    // by single spaces and can be matched with endsWith.
    return screen.simplified();
}

// Each case breaks one thing in an otherwise bootable two-entry MBR. It then expects the last text
// on screen to be the matching message.
TEST(MbrBootProgram, ShowsWhyItCannotBoot) {
    if (!fixtures::have_tool(QStringLiteral("qemu-system-i386")))
        GTEST_SKIP() << "qemu-system-i386 (Debian package qemu-system-x86) is not installed";
    fixtures::image_dir dir;
    const uint64_t disk_sectors = 8192;
    // 510 NOP bytes followed by the 55 AA signature, so this sector passes the signature check.
    const QByteArray bootable = QByteArray(510, '\x90') + QByteArray("\x55\xAA", 2);
    const struct {
        const char* name;
        uint8_t status1, status2;
        uint64_t start1;
        QByteArray first_sector;
        const char* message;
    } cases[] = {
        {"two active entries", 0x80, 0x80, 2048, bootable, "Invalid partition table"},
        {"no active entry", 0x00, 0x00, 2048, bootable, "Invalid partition table"},
        {"bad status byte", 0x80, 0x01, 2048, bootable, "Invalid partition table"},
        {"no 55 AA in the partition", 0x80, 0x00, 2048, QByteArray(512, '\0'),
         "Missing operating system"},
        {"partition beyond the disk", 0x80, 0x00, 1u << 30, bootable,
         "Error loading operating system"},
    };
    // Each case gets its own image file, named after the case.
    for (const auto& c : cases) {
        const QString image =
            dir.sparse(QStringLiteral("%1.img").arg(QLatin1String(c.name)), disk_sectors * 512);
        std::array<uint8_t, 512> old{};
        std::array<uint8_t, 512> mbr{};
        QString error;
        // Entry 1 starts at c.start1 and entry 2 at sector 4096; both are 100 sectors long.
        ASSERT_TRUE(partition::build_mbr(old,
                                         {{QStringLiteral("NTFS"), 7, c.start1, c.start1 + 99},
                                          {QStringLiteral("NTFS"), 7, 4096, 4195}},
                                         platform::default_geometry(disk_sectors * 512, 512), &mbr,
                                         &error));
        // Bytes 446 and 462 are the status bytes of the first and second 16-byte table entries.
        // They are overwritten after build_mbr so each case sets its own flags: 0x80 marks an
        // entry active, 0x00 inactive, and the 0x01 in the third case is neither.
        mbr[446] = c.status1;
        mbr[462] = c.status2;
        QFile f(image);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.write(reinterpret_cast<const char*>(mbr.data()), 512);
        // c.first_sector always goes to sector 2048. In the last case, however, entry 1 points at
        // sector 2^30, far beyond the 8192-sector disk, so loading it fails.
        f.seek(2048 * 512);
        f.write(c.first_sector);
        f.seek(4096 * 512);
        // Entry 2's sector always carries the signature, so in each case only the change the case
        // makes stands between the MBR and a bootable partition.
        f.write(bootable);
        f.close();
        // endsWith requires the message to be the last text on screen.
        EXPECT_TRUE(boot_screen(image).endsWith(QLatin1String(c.message)))
            << c.name << ": " << boot_screen(image).toStdString();
    }
}

}  // namespace
