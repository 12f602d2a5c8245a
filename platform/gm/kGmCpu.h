// The instruction-set variant of SM2's field arithmetic: chosen from the processor at start,
// forced by tests to check each one.
#pragma once

class kGmCpu
{
public:
    kGmCpu() = delete;

    enum class Field : unsigned char
    {
        Portable, // C with 128-bit products
        Adx, // MULX, ADCX, ADOX (BMI2 + ADX)
    };

    // Whether the processor runs the variant (as it reports itself).
    static bool supported(Field field);
    static Field field();
    // For tests and measurements: takes the variant without asking the processor (valgrind
    // runs ADX code while hiding ADX from CPUID). Set before other threads call in; setting
    // Adx on a processor without it ends the process on the first SM2 operation.
    static void setField(Field field);
};
