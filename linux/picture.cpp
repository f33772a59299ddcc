/*
 * Finds a free name for a picture and writes an image as a PNG file. The image is encoded in
 * memory first, so no output file is opened for one that can't be encoded. The file is then
 * opened, written and committed, and a failed write discards it.
 */
#include "linux/picture.h"

#include "platform/output_file.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include <cerrno>
#include <cstring>

QString nextPicturePath(const QString& modelPath) {
    const QFileInfo model(modelPath);
    QString folder = model.absolutePath();
    if (access(QFile::encodeName(folder).constData(), W_OK) != 0) folder = QDir::currentPath();
    // Only the last suffix is dropped: scan.v2.lv gives scan.v2-001.png.
    const QString stem = QDir(folder).filePath(model.completeBaseName());
    // The number is padded, not limited, to three digits: -1000 follows -999.
    for (int n = 1;; n++) {
        const QString path = stem + QString::asprintf("-%03d.png", n);
        if (!QFileInfo::exists(path)) return path;
    }
}

bool writePngFile(const QImage& image, const QString& path, QString* error) {
    if (image.isNull()) {
        *error = "there is no picture yet";
        return false;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.convertToFormat(QImage::Format_RGB888).save(&buffer, "PNG")) {
        *error = "the picture could not be encoded";
        return false;
    }
    // Cleared so that an open that fails without setting errno is reported as "not a file" and not
    // with an older error.
    errno = 0;
    OutputFile* out = openOutputFile(QFile::encodeName(path).constData());
    if (!out) {
        *error = errno ? QString::fromLocal8Bit(std::strerror(errno)) : QString("not a file");
        return false;
    }
    if (!writeOutputFile(out, bytes.constData(), (size_t)bytes.size())) {
        *error = QString::fromLocal8Bit(std::strerror(errno ? errno : EIO));
        discardOutputFile(out);
        return false;
    }
    if (!commitOutputFile(out)) {
        *error = "write failed";
        return false;
    }
    return true;
}
