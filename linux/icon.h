// LumvekView's icon, drawn by code: a bounding sphere holding the shaded
// splats of its children, at any size.
#pragma once
#include <QImage>

QImage drawViewerIcon(int size);
