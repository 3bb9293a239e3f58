// awk's mathematical functions, bound on first use (see mathfn.cpp).
#pragma once

enum MathFn { MATH_SIN, MATH_COS, MATH_ATAN2, MATH_EXP, MATH_LOG, MATH_SQRT, MATH_POW, MATH_COUNT };

double math_call(MathFn fn, double x);
double math_call(MathFn fn, double x, double y);
