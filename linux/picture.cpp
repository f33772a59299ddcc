/*
 * Finds a free numbered name for a picture and writes the picture there as PNG. The image is
 * encoded in memory before the output file is opened, so a failed encoding touches no file; the
 * bytes then go through open, write and commit in that order.
 */
#include "linux/picture.h"

#include "platform/output_file.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::string currentFolder() {
    // With a null buffer getcwd allocates the name itself, hence the free below.
    char* name = getcwd(nullptr, 0);
    std::string folder = name ? name : ".";
    std::free(name);
    return folder;
}

}  // namespace

std::string nextPicturePath(const std::string& modelPath) {
    const size_t slash = modelPath.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : modelPath.substr(0, slash);
    std::string name = slash == std::string::npos ? modelPath : modelPath.substr(slash + 1);
    // For "/bunny.lv" the part before the slash is empty, which would be taken for the current
    // folder.
    if (slash == 0) folder = "/";
    // An absolute folder, so that the message names where the picture went.
    while (folder.compare(0, 2, "./") == 0) folder.erase(0, 2);
    if (folder == ".") folder.clear();
    if (folder.empty() || folder[0] != '/') folder = currentFolder() + (folder.empty() ? "" : "/" + folder);
    if (access(folder.c_str(), W_OK) != 0) folder = currentFolder();
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.resize(dot);  // only the last suffix goes
    const std::string stem = (folder == "/" ? folder : folder + "/") + name;
    for (int n = 1;; n++) {
        char number[16];
        std::snprintf(number, sizeof number, "-%03d.png", n);
        const std::string path = stem + number;
        struct stat st;
        // lstat sees a dangling link as a taken name. A failure for another reason also ends the
        // search, and writing the file then reports the trouble. Past 999 the number simply grows
        // wider, and the buffer holds the largest int.
        if (lstat(path.c_str(), &st) != 0) return path;
    }
}

bool writePngFile(const QImage& image, const std::string& path, QString* error) {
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
    // Cleared so that a zero after a failed open shows that no system error was reported.
    errno = 0;
    OutputFile* out = openOutputFile(path.c_str());
    if (!out) {
        *error = errno ? QString::fromLocal8Bit(std::strerror(errno)) : QString("not a file");
        return false;
    }
    if (!writeOutputFile(out, bytes.constData(), (size_t)bytes.size())) {
        *error = QString::fromLocal8Bit(std::strerror(errno ? errno : EIO));
        // The message is made before this call, which could change errno.
        discardOutputFile(out);
        return false;
    }
    if (!commitOutputFile(out)) {
        *error = "write failed";
        return false;
    }
    return true;
}
