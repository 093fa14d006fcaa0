#include "devices/effects/Compressor.h"

#include <algorithm>

#include "devices/DspContext.h"
#include "devices/DspMath.h"
#include "devices/ParamScale.h"

namespace {

constexpr float kInverseSix = 0.16666667f;  // decibels to powers of two: 2^(dB / 6)
constexpr float kInverseThresholdRange = 1.0f / Compressor::kThresholdRange;
constexpr float kMinimumRatio = 2.0f;
constexpr float kRatioSpan = 18.0f;
constexpr float kInverseRatioSpan = 1.0f / kRatioSpan;
constexpr float kAttackShare = 0.2f;  // the attack is a fifth of the envelope time
constexpr float kAttackInverseShare = 5.0f;

double decibelsToGain(float dB) { return dspmath::exp2(dB * static_cast<double>(kInverseSix)); }

double sideChainPhysical(float x) { return Compressor::sideChainFromParam(x) ? 1.0 : 0.0; }
float sideChainNormalised(double on) { return Compressor::sideChainParam(on >= 0.5); }
double gainPhysical(float x) { return ParamScale::bipolar(x, Compressor::kGainRange); }
float gainNormalised(double dB) {
    return ParamScale::bipolarParam(static_cast<float>(dB), Compressor::kGainRange);
}
double thresholdPhysical(float x) { return Compressor::thresholdFromParam(x); }
float thresholdNormalised(double dB) { return Compressor::thresholdParam(static_cast<float>(dB)); }
double ratioPhysical(float x) { return Compressor::ratioFromParam(x); }
float ratioNormalised(double r) { return Compressor::ratioParam(static_cast<float>(r)); }
double attackPhysical(float x) { return Compressor::attackFromParam(x); }
float attackNormalised(double ms) { return Compressor::attackParam(static_cast<float>(ms)); }
double releasePhysical(float x) { return ParamScale::envelopeTime(x); }
float releaseNormalised(double ms) { return ParamScale::envelopeTimeParam(static_cast<float>(ms)); }

}  // namespace

Compressor::Compressor() : Device(ParamCount) {
    for (auto& line : lines) line = std::make_unique<DelayLine>();
}

std::span<const ParamInfo> Compressor::params() {
    static const std::array<ParamInfo, ParamCount> table = {{
        {"sideChain", "on/off", sideChainParam(kDefaultSideChain), sideChainPhysical,
         sideChainNormalised},
        {"inputGain", "dB", gainNormalised(kDefaultInputGain), gainPhysical, gainNormalised},
        {"threshold", "dB", thresholdParam(kDefaultThreshold), thresholdPhysical,
         thresholdNormalised},
        {"ratio", "ratio", ratioParam(kDefaultRatio), ratioPhysical, ratioNormalised},
        {"attack", "ms", attackParam(kDefaultAttack), attackPhysical, attackNormalised},
        {"release", "ms", releaseNormalised(kDefaultRelease), releasePhysical, releaseNormalised},
        {"outputGain", "dB", gainNormalised(kDefaultOutputGain), gainPhysical, gainNormalised},
    }};
    return table;
}

bool Compressor::sideChainFromParam(float x) { return x >= 0.5f; }

float Compressor::sideChainParam(bool on) { return on ? 1.0f : 0.0f; }

float Compressor::thresholdFromParam(float x) {
    return static_cast<float>((x - 1.0) * kThresholdRange);
}

float Compressor::thresholdParam(float dB) {
    return static_cast<float>(dB * static_cast<double>(kInverseThresholdRange) + 1.0);
}

float Compressor::ratioFromParam(float x) {
    const double xd = x;
    return static_cast<float>(kMinimumRatio + kRatioSpan * (xd * xd));
}

float Compressor::ratioParam(float ratio) {
    return static_cast<float>(
        dspmath::sqrt((ratio - static_cast<double>(kMinimumRatio)) * kInverseRatioSpan));
}

float Compressor::attackFromParam(float x) {
    return static_cast<float>(ParamScale::envelopeTime(x) * static_cast<double>(kAttackShare));
}

float Compressor::attackParam(float milliseconds) {
    return static_cast<float>(
        dspmath::sqrt((kAttackInverseShare * static_cast<double>(milliseconds) - 1.0) *
                      ParamScale::kInverseEnvelopeSpan));
}

void Compressor::setParam(int index, float value) {
    switch (index) {
        case SideChain:
            sideChain = sideChainFromParam(value);
            break;
        case InputGain:
            inputGain = ParamScale::bipolar(value, kGainRange);
            break;
        case Threshold:
            threshold = thresholdFromParam(value);
            break;
        case Ratio:
            ratio = ratioFromParam(value);
            break;
        case Attack:
            attack = attackFromParam(value);
            break;
        case Release:
            release = ParamScale::envelopeTime(value);
            break;
        case OutputGain:
            outputGain = ParamScale::bipolar(value, kGainRange);
            break;
        default:
            break;
    }
}

float Compressor::getParam(int index) {
    switch (index) {
        case SideChain:
            return sideChainParam(sideChain);
        case InputGain:
            return ParamScale::bipolarParam(inputGain, kGainRange);
        case Threshold:
            return thresholdParam(threshold);
        case Ratio:
            return ratioParam(ratio);
        case Attack:
            return attackParam(attack);
        case Release:
            return ParamScale::envelopeTimeParam(release);
        case OutputGain:
            return ParamScale::bipolarParam(outputGain, kGainRange);
        default:
            return 0.0f;
    }
}

void Compressor::run(double, float** inputs, float** outputs, int numSamples) {
    DelayLine& left = *lines[0];
    DelayLine& right = *lines[1];
    left.setLength(kLookAheadMilliseconds);
    right.setLength(kLookAheadMilliseconds);

    const double gIn = decibelsToGain(inputGain);
    const double gOut = decibelsToGain(outputGain);
    const double gThreshold = decibelsToGain(threshold);
    const double msPerSample = 1000.0 / DspContext::sampleRate;
    const double attackStep = static_cast<float>(msPerSample / attack);
    const double releaseStep = msPerSample / release;
    const double r = ratio;
    const int detect = sideChain ? 2 : 0;

    float envelope = peakEnvelope;
    for (int i = 0; i < numSamples; ++i) {
        const double inL = inputs[0][i];
        const double inR = inputs[1][i];
        const double detectL = inputs[detect][i];
        const double detectR = inputs[detect + 1][i];
        // Written before read: the signal leaves the line one sample short of its length, and
        // the envelope, taken from the undelayed input, acts ahead of it.
        left.write(static_cast<float>(inL * gIn));
        right.write(static_cast<float>(inR * gIn));
        const double peak = std::max(dspmath::fabs(detectL * gIn), dspmath::fabs(detectR * gIn));
        if (peak > envelope) {
            envelope = static_cast<float>(std::min(envelope + attackStep, peak));
        } else {
            envelope = static_cast<float>(std::max(envelope - releaseStep, peak));
        }
        double gain = gOut;
        if (envelope > gThreshold) {
            gain = gOut * (gThreshold + (envelope - gThreshold) / r) / envelope;
        }
        outputs[0][i] = static_cast<float>(left.read() * gain);
        outputs[1][i] = static_cast<float>(right.read() * gain);
    }
    peakEnvelope = envelope;
}
