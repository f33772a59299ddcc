// Models for the shell's tests, made at test time by LumvekGenMesh and
// LumvekMake in a folder that goes with the test program.
#pragma once
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>

// Runs a program to its end; false (with its output printed) unless it
// ends with status 0.
inline bool runProgram(const QString& program, const QStringList& args, int timeoutMs = 120000) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed:\n%s\n", qPrintable(program), p.readAll().constData());
        return false;
    }
    return true;
}

// A generated surface preprocessed into `folder`/`name`.lv; empty on failure.
inline QString makeModel(const QString& folder, const QString& name, const QStringList& meshOptions) {
    const QString ply = folder + "/" + name + ".ply", lv = folder + "/" + name + ".lv";
    if (!runProgram(LUMVEK_GENMESH, meshOptions + QStringList{ply})) return QString();
    if (!runProgram(LUMVEK_MAKE, {ply, lv})) return QString();
    QFile::remove(ply);
    return lv;
}
