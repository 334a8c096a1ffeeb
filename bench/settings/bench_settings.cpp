// Measures SetParam::setAllParam against the fixture SANE backend: every call looks each
// option up by name and converts its value text; the reference is a loop of bare
// sane_control_option calls with the indices and value buffers prepared beforehand.
#include "SaneOption.h"
#include "SetParam.h"
#include "globals.h"

#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The device that the fixture backend describes, one option per line. It is written to
// fixture.conf, which BRVOPT_CONFIG names. br-x and br-y are declared here but are not in
// sentValues, so the raw loop never sets them.
const char *const deviceOptions =
    "device;fixture;FX-BENCH\n"
    "option;mode;string;list=Color|Gray|Lineart|Auto Detection;value=Color;size=32\n"
    "option;source;string;list=Automatic|Flatbed|ADF Front;value=Automatic;size=32\n"
    "option;resolution;int;range=100,600,1;value=300\n"
    "option;ultrasonic;string;value=Disable;size=16\n"
    "option;autocropdeskew;bool\n"
    "option;crop-adjust-top;int\noption;crop-adjust-bottom;int\n"
    "option;crop-adjust-left;int\noption;crop-adjust-right;int\n"
    "option;br-x;fixed;range=0,215.9,0\noption;br-y;fixed;range=0,355.6,0\n"
    "option;color-register;bool\n"
    "option;brightness;fixed;range=-100,100,1\noption;contrast;int;range=-50,50,1\n"
    "option;blank-page-removal;bool\n"
    "option;blank-page-threshold;int;range=0,100,1;value=50\n"
    "option;auto-orientation-mode;string;list=Quick|Full text|Complexity;value=Quick\n"
    "option;rotate;string;list=None|90|180|270|Auto Orientation;value=None\n"
    "option;powersaving;string;value=Enable;size=16\n"
    "option;powersaving-time;int;range=1,240,1;value=15\n"
    "option;poweroff;string;value=Enable;size=16\n"
    "option;poweroff-time;int;range=0,480,1;value=240\n";

// The values the device step sends for the options above, in the same order.
const char *const sentValues[][2] = {
    {"mode", "Color"}, {"source", "Automatic"}, {"resolution", "200"},
    {"ultrasonic", "Disable"}, {"autocropdeskew", "1"}, {"crop-adjust-top", "-1"},
    {"crop-adjust-bottom", "-1"}, {"crop-adjust-left", "-2"}, {"crop-adjust-right", "0"},
    {"color-register", "0"}, {"brightness", "0"}, {"contrast", "0"},
    {"blank-page-removal", "0"}, {"blank-page-threshold", "50"},
    {"auto-orientation-mode", "Quick"}, {"rotate", "None"}, {"powersaving", "Enable"},
    {"powersaving-time", "15"}, {"poweroff", "Enable"}, {"poweroff-time", "240"}};

// Returns the mean time of one call of `round`, loop included. For example, 20000 rounds in 0.5 s
// give 25 us per round.
template <typename F> double microsecondsPerRound(int rounds, F &&round)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        round();
    // Converting to a double duration in microseconds keeps fractions, so rounds shorter than one
    // microsecond do not come out as zero.
    const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / rounds;
}

} // namespace

int main(int argc, char **argv)
{
    // A platform the caller chose is kept. Otherwise offscreen lets the dialog be built without a
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    const QString root = dir.path();
    auto write = [&](const QString &name, const QByteArray &text) {
        QFile f(root + '/' + name);
        f.open(QIODevice::WriteOnly);
        f.write(text);
    };
    // dll.conf names only brvopt, so the SANE dll loader, reading SANE_CONFIG_DIR, has just that
    // one backend to offer.
    write(QStringLiteral("dll.conf"), "brvopt\n");
    write(QStringLiteral("fixture.conf"), deviceOptions);
    qputenv("SANE_CONFIG_DIR", root.toUtf8());
    qputenv("BRVOPT_CONFIG", (root + "/fixture.conf").toUtf8());
    // BRVOPT_LOG is cleared so the run does not take it from the caller's environment.
    qunsetenv("BRVOPT_LOG");
    qputenv("LD_LIBRARY_PATH", BRV_FIXTURE_LIB_DIR);
    qputenv("BRVSCAN_PACKAGE_DIR", (root + "/package").toUtf8());
    // The first argument, when given, is the round count; atoi makes non-numeric text 0.
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20000;

    QApplication app(argc, argv);
    SANE_Int version = 0;
    sane_init(&version, nullptr);
    SANE_Handle opened = nullptr;
    if (sane_open("brvopt:fixture", &opened) != SANE_STATUS_GOOD) {
        std::fprintf(stderr, "bench_settings: the fixture backend did not open\n");
        return 1;
    }
    // The global handle is set before the dialog opens the device. The prepared loop, the raw loop
    // and the closing calls all use it.
    device = opened;
    SetParam dialog(nullptr);
    dialog.opendevice("brvopt:fixture", QStringLiteral("FX-BENCH"));

    // Index and value buffer are worked out once, so the raw loop does no name lookup and no text
    // conversion.
    struct Prepared
    {
        SANE_Int index;
        std::vector<char> buffer;
    };
    std::vector<Prepared> prepared;
    for (const auto &v : sentValues) {
        const SANE_Int index = brvFindOption(device, v[0]);
        const SANE_Option_Descriptor *desc = sane_get_option_descriptor(device, index);
        // The buffer takes the descriptor's size. Strings are copied with snprintf, which cuts
        // them to fit and ends them with a NUL, so "Color" goes into 32 bytes.
        std::vector<char> buffer(static_cast<size_t>(desc->size), '\0');
        if (desc->type == SANE_TYPE_STRING) {
            std::snprintf(buffer.data(), buffer.size(), "%s", v[1]);
        } else {
            // Fixed values go through SANE_FIX, times 65536, so 1.5 would become 98304. Ints and
            // bools go through atoi, so "-2" becomes -2 and "1" becomes 1.
            const SANE_Word w = desc->type == SANE_TYPE_FIXED ? SANE_FIX(std::atof(v[1]))
                                                              : std::atoi(v[1]);
            std::memcpy(buffer.data(), &w, sizeof w);
        }
        prepared.push_back({index, std::move(buffer)});
    }

    // Both loops send the same option values to the same handle. The device ends each round in the
    // same state, whichever loop ran last.
    const double all = microsecondsPerRound(rounds, [&] { dialog.setAllParam(); });
    const double raw = microsecondsPerRound(rounds, [&] {
        for (Prepared &p : prepared)
            sane_control_option(device, p.index, SANE_ACTION_SET_VALUE, p.buffer.data(), nullptr);
    });
    std::printf("options per round        %zu\n", prepared.size());
    std::printf("setAllParam              %8.2f us per round\n", all);
    std::printf("raw sane_control_option  %8.2f us per round\n", raw);
    // The ratio prints 0 instead of dividing when the raw loop measured no time.
    std::printf("ratio                    %8.2f\n", raw > 0 ? all / raw : 0.0);
    sane_close(device);
    // The global is cleared once the handle is closed, so nothing later uses a closed handle.
    device = nullptr;
    sane_exit();
    return 0;
}
