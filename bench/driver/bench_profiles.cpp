// What a profile decision costs per job: building the device scan parameter and the stage
// lists for every profile of the family over a grid of caller parameters, next to a plain
// copy of the scan parameter records (the work a job does with them when no profile
// decides anything) as the reference. Figures are per job (items/s).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "AllProfilesTarro19.h"
#include "usbsim.h"
#include "vlapi.h"

namespace {

struct Profile {
    CScanner* (*create)();
};

#define KELVADRV_PROFILE_ROW(name, index) {&name::Create},
const Profile kProfiles[] = {KELVADRV_TARRO19_FAMILY_ROWS};
#undef KELVADRV_PROFILE_ROW

std::vector<tagScanParameter> CallerGrid()
{
    const uint8_t formats[][2] = {{0, 1}, {1, 1}, {2, 8}, {4, 24}, {6, 12}, {8, 24}};
    const uint16_t resolutions[] = {50, 100, 150, 200, 300, 400, 600};
    const uint8_t methods[] = {0, 1, 4};
    std::vector<tagScanParameter> grid;
    for (const auto& f : formats)
        for (uint16_t r : resolutions)
            for (uint8_t m : methods) {
                tagScanParameter p;
                std::memset(&p, 0, sizeof p);
                p.ScanMode = f[0];
                p.BitPerPixel = f[1];
                p.XRes = p.YRes = r;
                p.ScanMethod = m;
                p.Width = 2400;
                p.Length = 3300;
                p.PixelNum = (uint16_t)(2400u * r / 300);
                p.LineNum = (uint16_t)(3300u * r / 300);
                grid.push_back(p);
            }
    return grid;
}

void BM_ProfileDecision(benchmark::State& state)
{
    usbsim_default_inquiry(InquiryData.bData);
    std::vector<std::unique_ptr<CScanner>> profiles;
    for (const Profile& p : kProfiles)
        profiles.emplace_back(p.create());
    const std::vector<tagScanParameter> grid = CallerGrid();
    for (auto _ : state) {
        for (auto& profile : profiles) {
            pScanner = profile.get();
            for (const tagScanParameter& caller : grid) {
                gSaveScanParameter = caller;
                profile->SetScanParameter(&caller);
                tagScanParameter device;
                profile->GetNewScanParameter(&device);
                unsigned count = 0;
                CImageProcess_InitializeParameter* list = nullptr;
                profile->GetImageProcessVariable(0, &count, &list);
                benchmark::DoNotOptimize(device);
                benchmark::DoNotOptimize(list);
            }
        }
    }
    pScanner = nullptr;
    state.SetItemsProcessed(state.iterations() * (int64_t)(profiles.size() * grid.size()));
}

// Reference: the job's copies of the caller's record (job copy, saved copy, device copy).
void BM_PlainRecordCopy(benchmark::State& state)
{
    const std::vector<tagScanParameter> grid = CallerGrid();
    tagScanParameter saved;
    tagScanParameter device;
    const size_t profileCount = sizeof kProfiles / sizeof kProfiles[0];
    for (auto _ : state) {
        for (size_t i = 0; i < profileCount; ++i)
            for (const tagScanParameter& caller : grid) {
                std::memcpy(&gSaveScanParameter, &caller, sizeof caller);
                std::memcpy(&saved, &gSaveScanParameter, sizeof saved);
                std::memcpy(&device, &saved, sizeof device);
                benchmark::DoNotOptimize(device);
                benchmark::ClobberMemory();
            }
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)(profileCount * grid.size()));
}

}

BENCHMARK(BM_ProfileDecision);
BENCHMARK(BM_PlainRecordCopy);
BENCHMARK_MAIN();
