// Every test starts from the process's initial audio context (44100 Hz, 120 bpm, noise seed 1),
// whatever an earlier test in the same process loaded or drew.
#include <gtest/gtest.h>

#include "devices/DspContext.h"

namespace {
class DspContextReset : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override {
        DspContext::current().sampleRate = 44100.0;
        DspContext::current().tempo = 120;
        DspContext::current().noiseSeed = 1;
    }
};

const bool registered = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new DspContextReset);
    return true;
}();
}  // namespace
