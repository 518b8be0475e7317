/* A small library that the unit tests load through generated entry points
 * (tools/gen_lazy_stubs.py): arguments in every kind of register and on the
 * stack, and a variadic call, must arrive as the caller passed them. */
#include <stdarg.h>

/* Fourteen arguments: six integer and eight vector registers, the rest on the stack. */
double vt_lazy_fixture_mix(int a, double b, long c, float d, int e, int f, int g, int h, double i, double j, double k,
                           double l, double m, double n, double o, long p, double q) {
  return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h + 9 * i + 10 * j + 11 * k + 12 * l + 13 * m +
         14 * n + 15 * o + 16 * p + 17 * q;
}

/* Variadic: the caller passes the count of vector registers in %al. */
double vt_lazy_fixture_sum(int count, ...) {
  va_list args;
  va_start(args, count);
  double total = 0;
  for (int i = 0; i < count; ++i) total += va_arg(args, double);
  va_end(args);
  return total;
}
