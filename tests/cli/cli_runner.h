/*
 * Starts the built kestrafind-cli with the given arguments, working directory and environment,
 * waits for it to exit, and returns its exit code with everything it wrote to stdout and stderr. A
 * run that passes ten minutes or crashes reports exit code -1.
 */
#pragma once
// Runs the built kestrafind-cli and captures what it prints.

#include <QByteArray>
#include <QProcess>
#include <QStringList>

namespace fixtures {

struct cli_result {
    int exit_code = -1;
    QByteArray out;
    QByteArray err;
};

inline cli_result run_cli(const QStringList& args, const QString& working_dir = QStringLiteral(KF_BINARY_DIR),
                          const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setWorkingDirectory(working_dir);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KF_BINARY_DIR "/kestrafind-cli"), args);
    p.closeWriteChannel();
    cli_result r;
    if (!p.waitForFinished(600000)) return r;
    r.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

}  // namespace fixtures
