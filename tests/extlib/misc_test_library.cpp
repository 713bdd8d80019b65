// Functions with the shapes a game's legacy library calls use: reals and
// texts in any order, a text result, sixteen reals, a null text result.
#include <cstdio>
#include <cstring>

extern "C" {

double misc_add3(double a, double b, double c) {
    return a + b + c;
}

// Texts and reals interleaved: the digits show which value arrived where.
double misc_mixed(double a, const char* text, double b, const char* other) {
    return a * 1000.0 + static_cast<double>(std::strlen(text)) * 100.0 + b * 10.0 +
           static_cast<double>(std::strlen(other));
}

const char* misc_join(const char* a, double n, const char* b) {
    static char buffer[256];
    std::snprintf(buffer, sizeof(buffer), "%s|%g|%s", a, n, b);
    return buffer;
}

// Each argument weighted by its position, so a swap changes the sum.
double misc_weighted16(double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8,
                       double a9, double a10, double a11, double a12, double a13, double a14, double a15,
                       double a16) {
    const double values[] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16};
    double sum = 0.0;
    for (int i = 0; i < 16; ++i)
        sum += values[i] * (i + 1);
    return sum;
}

const char* misc_null_text() {
    return nullptr;
}
}
