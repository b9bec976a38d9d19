// The copy of a device event, made once per event and consuming thread when
// the pools hand out private copies.

#include "QORDeviceGenericField.h"
#include "QORInfoDeviceEvent.h"
#include "QORVRDeviceEvent.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// range(0): integers, range(1): doubles of the value.
void BM_DeviceEventCopy(benchmark::State& state)
{
    int integers = static_cast<int>(state.range(0));
    int doubles = static_cast<int>(state.range(1));
    std::vector<int> integerValues(static_cast<size_t>(integers), 7);
    std::vector<double> doubleValues(static_cast<size_t>(doubles), 0.25);
    QORInfoDeviceEvent info;
    info.SetInfoType("Tracker", 1);
    QORVRDeviceEvent source(3, 5, QORTimeValue{10, 20},
                            new QORDeviceGenericField(integers, integerValues.data(), 0, nullptr, doubles,
                                                      doubleValues.data()),
                            &info);
    for (auto _ : state) {
        QORVRDeviceEvent copy(source);
        benchmark::DoNotOptimize(copy.GetDoubleValue());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeviceEventCopy)->ArgNames({"ints", "doubles"})->Args({1, 0})->Args({0, 7})->Args({0, 64});

} // namespace
