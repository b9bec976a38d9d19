/*
 * Reads the library's clock once and exits 0 unless seconds are negative.
 */
#include "QORVR.h"

int main()
{
    QORTimeValue now{};
    QORGetCurrentTime(&now);
    return now.seconds >= 0 ? 0 : 1;
}
