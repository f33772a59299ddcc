// Decodes a LAZ file with laz-perf and writes its point records, one after
// another as the LAS file would hold them, so a test can compare them with
// the records our writer was given.
//   node decode.mjs in.laz out.records   records to a file; prints count, format, length
//   node decode.mjs --time in.laz        decodes and prints the points per second
import { readFileSync, writeFileSync } from 'node:fs';
import { createLazPerf } from 'laz-perf';

const args = process.argv.slice(2);
const timing = args[0] === '--time';
if (timing) args.shift();
if (args.length !== (timing ? 1 : 2)) {
    console.error('usage: node decode.mjs in.laz out.records | --time in.laz');
    process.exit(2);
}

const file = readFileSync(args[0]);
const lazPerf = await createLazPerf();
const filePtr = lazPerf._malloc(file.length);
lazPerf.HEAPU8.set(file, filePtr);
const laszip = new lazPerf.LASZip();
const started = process.hrtime.bigint();
laszip.open(filePtr, file.length);
const count = laszip.getCount();
const length = laszip.getPointLength();
const format = laszip.getPointFormat();
const pointPtr = lazPerf._malloc(length);
const records = timing ? null : Buffer.alloc(count * length);
for (let i = 0; i < count; i++) {
    laszip.getPoint(pointPtr);
    if (records) records.set(lazPerf.HEAPU8.subarray(pointPtr, pointPtr + length), i * length);
}
const seconds = Number(process.hrtime.bigint() - started) / 1e9;
laszip.delete();
lazPerf._free(pointPtr);
lazPerf._free(filePtr);

if (timing) {
    console.log(`${count} points of format ${format} in ${seconds.toFixed(3)} s: ${(count / seconds / 1e6).toFixed(2)} M points/s`);
} else {
    writeFileSync(args[1], records);
    console.log(`count ${count} format ${format} length ${length}`);
}
