// Pictures of the drawing area saved as PNG files, and the names the P key
// gives them.
#pragma once
#include <QImage>
#include <QString>

#include <string>

// <model>-001.png, -002.png, ...: the first that does not exist yet, beside
// the model, or in the current folder when the model's folder can't be
// written to (bunny.lv gives bunny-001.png). Paths are the bytes the system
// names files by, which need not be UTF-8.
std::string nextPicturePath(const std::string& modelPath);

// Writes the image as an 8-bit RGB PNG file, which appears under its name
// only when complete. On failure `error` says why.
bool writePngFile(const QImage& image, const std::string& path, QString* error);
