// LumvekPoints: point files (LAS, PLY, XYZ/TXT/CSV, PTS) into one hierarchy
// file. Command line, stages in order, exit status.
#pragma once

int lumvekPoints(int argc, char** argv);
