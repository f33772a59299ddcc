// Models for the shell's tests, made at test time by LumvekGenMesh and
// LumvekMake in a folder that goes with the test program.
#pragma once
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QFile>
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

// A wavy sheet of n x n points as XYZ text, one "x y z" line each.
inline bool writePointText(const QString& path, int n) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    QByteArray text;
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            text += QByteArray::number(i * 0.1, 'f', 3) + ' ' + QByteArray::number(j * 0.1, 'f', 3) + ' ' +
                    QByteArray::number(0.2 * ((i * 7 + j * 3) % 11) / 11.0, 'f', 4) + '\n';
    return f.write(text) == text.size();
}

// A square of n x n vertices in two triangles a cell, as OBJ text.
inline bool writeObjGrid(const QString& path, int n) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    QByteArray text;
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            text += "v " + QByteArray::number(i * 0.1, 'f', 3) + ' ' + QByteArray::number(j * 0.1, 'f', 3) + ' ' +
                    QByteArray::number(0.05 * ((i + j) % 3), 'f', 3) + '\n';
    for (int i = 0; i + 1 < n; i++)
        for (int j = 0; j + 1 < n; j++) {
            const int a = i * n + j + 1, b = a + 1, c = a + n, d = c + 1;
            text += "f " + QByteArray::number(a) + ' ' + QByteArray::number(c) + ' ' + QByteArray::number(b) + '\n';
            text += "f " + QByteArray::number(b) + ' ' + QByteArray::number(c) + ' ' + QByteArray::number(d) + '\n';
        }
    return f.write(text) == text.size();
}
