// The reader a fuzzer executable exercises, given at compile time.
#ifndef FUZZ_READER
#error "FUZZ_READER must name the reader, e.g. -DFUZZ_READER=\"jpeg\""
#endif
const char* FuzzReaderName() { return FUZZ_READER; }
