// A model whose tree fragments live in exactly-sized heap blocks, so that the
// address sanitizer reports any read past a fragment's end.
#pragma once
#include "model/splat_model.h"

#include <cstring>
#include <memory>
#include <vector>

struct MemoryModel {
    std::vector<std::unique_ptr<uint8_t[]>> blocks;
    std::vector<std::vector<uint8_t>> bytes;
    SplatModel model;

    MemoryModel() { buildTables(); }
    void add(const std::vector<uint8_t>& fragment) {
        blocks.emplace_back(new uint8_t[fragment.size()]);
        std::memcpy(blocks.back().get(), fragment.data(), fragment.size());
        bytes.push_back(fragment);
        model.treeFragments.push_back(blocks.back().get());
    }
};
