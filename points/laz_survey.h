// A synthetic airborne survey as LAS point records, for LAZ files of any
// size: zig-zag scan lines over rolling ground with some buildings, pulses
// of one to three returns, times at a fixed pulse rate, colours by height.
// Record i is the same whatever block it is made in.
#pragma once
#include <cstddef>
#include <cstdint>

// The scale and offset the records' raw coordinates are in (1 mm, origin 0).
const double kSurveyScale = 0.001;

// count records from index first of point format 0 to 3 with extraBytes
// after the format's fields, into out (count * record length bytes).
void makeSurveyRecords(int format, int extraBytes, uint64_t first, size_t count, uint8_t* out);
