// The reader a harness executable exercises, given at compile time.
#ifndef FUZZ_READER
#error "FUZZ_READER must name the reader, e.g. -DFUZZ_READER=\"jpeg\""
#endif
extern const char kFuzzReaderName[];
const char kFuzzReaderName[] = FUZZ_READER;
