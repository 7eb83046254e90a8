// Writes the sample record behind the README's picture of a report.
//
//     tarvelo_sample_record FILE

#include "scripted_record.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tarvelo_sample_record FILE\n");
        return 2;
    }
    if (!tarvelo::test::WriteRecordFile(tarvelo::test::SampleScript(), argv[1])) {
        std::fprintf(stderr, "tarvelo_sample_record: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
