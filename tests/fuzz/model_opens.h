// What the preprocessors' fuzz targets ask of every file they wrote: the
// viewer opens it. Anything else is a finding.
#pragma once
#include <cstdlib>
#include <string>

#include "model/splat_model.h"

inline void abortUnlessModelOpens(const std::string& path) {
    SplatModel* model = SplatModel::open(path.c_str());
    if (!model) std::abort();
    model->release();
    delete model;
}
