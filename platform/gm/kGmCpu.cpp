// The instruction-set variant of SM2's field arithmetic.
#include "kGmCpu.h"

#include "kSm2Field_p.h"

namespace kgm {

bool gFieldAdx = kGmCpu::supported(kGmCpu::Field::Adx);

} // namespace kgm

bool kGmCpu::supported(Field field)
{
    if (field == Field::Portable)
        return true;
    return __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("adx");
}

kGmCpu::Field kGmCpu::field()
{
    return kgm::gFieldAdx ? Field::Adx : Field::Portable;
}

void kGmCpu::setField(Field field)
{
    kgm::gFieldAdx = field == Field::Adx;
}
