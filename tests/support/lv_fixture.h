// Builds hierarchy-file bytes in memory for tests: small hand-made trees,
// generated surfaces, and the explicit tree a reader should find in them.
#pragma once
#include "encoding/tables.h"

#include <cstdint>
#include <string>
#include <vector>

struct FixtureNode {
    Vec3f c;
    float r;
    int normalCode = 0;
    int cone = 3;
    int color = 0;
    std::vector<FixtureNode> kids;  // none, or 2 to 4
};

struct FixtureTree {
    Vec3f rootCenter;
    float rootRadius;
    bool colors = false;
    std::vector<FixtureNode> rootKids;
};

// A tree fragment laid out breadth-first; the root group always carries its
// offset word.
std::vector<uint8_t> treeFragment(const FixtureTree& tree);
std::vector<uint8_t> commentFragment(const std::string& text);

// A bounding-sphere tree over a wavy height field of about `points` leaves
// spanning [-1, 1]^2, split at medians with up to four children a node.
FixtureTree surfaceTree(int points, bool colors, unsigned seed);

// The tree as stored, decoded by explicit recursion over the layout.
struct StoredNode {
    Vec3f c;
    float r;
    int normalCode, cone, color;
    bool g;
    std::vector<StoredNode> kids;
};
std::vector<StoredNode> readStoredTree(const uint8_t* fragment, Vec3f* rootCenter, float* rootRadius);

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
void writeFile(const std::string& path, const std::string& text);
// The whole file, empty when it can't be read.
std::string readFile(const std::string& path);
std::string tempPath(const std::string& name);
