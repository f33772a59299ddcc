// LumvekSplit: cuts a mesh into chunk meshes that build independently. The
// input is streamed, never held whole: a sample of its positions gives a
// k-d cut into chunks of about equal vertex counts, each vertex gets its
// chunk (one or two bytes a vertex), and each triangle goes to every chunk
// among its corners' chunks. A chunk mesh holds its own vertices, then the
// other chunks' vertices its triangles touch (its halo, marked by the
// property lumvek_halo), then its triangles in the input's order.
#pragma once

int lumvekSplit(int argc, char** argv);
