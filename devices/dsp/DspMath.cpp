#include "devices/dsp/DspMath.h"

#include <math.h>
#ifndef FP_FAST_FMA
#define FP_FAST_FMA  // declares SLEEF's FMA family, which x86 hides unless built with -mfma
#endif
#include <sleef.h>

namespace dspmath {

double sin(double x) { return Sleef_finz_sind1_u10purecfma(x); }
double cos(double x) { return Sleef_finz_cosd1_u10purecfma(x); }
double pow(double base, double exponent) { return Sleef_finz_powd1_u10purecfma(base, exponent); }
double exp2(double x) { return Sleef_finz_exp2d1_u10purecfma(x); }
double exp10(double x) { return Sleef_finz_exp10d1_u10purecfma(x); }
double log10(double x) { return Sleef_finz_log10d1_u10purecfma(x); }
double tan(double x) { return Sleef_finz_tand1_u10purecfma(x); }

}  // namespace dspmath
