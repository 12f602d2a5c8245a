// The instruction-set variant of SM2's field arithmetic.
#include "kGmCpu.h"

#include <cpuid.h>

#include "kSm2Field_p.h"

namespace kgm {

bool gFieldAdx = kGmCpu::supported(kGmCpu::Field::Adx);

} // namespace kgm

bool kGmCpu::supported(Field field)
{
    if (field == Field::Portable)
        return true;
    // CPUID leaf 7: EBX bit 8 is BMI2 (MULX), bit 19 ADX (not every compiler's
    // __builtin_cpu_supports knows "adx"). Neither needs operating-system state.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx))
        return false;
    return (ebx & (1u << 8)) && (ebx & (1u << 19));
}

kGmCpu::Field kGmCpu::field()
{
    return kgm::gFieldAdx ? Field::Adx : Field::Portable;
}

void kGmCpu::setField(Field field)
{
    kgm::gFieldAdx = field == Field::Adx;
}
