// soundgen FOLDER: synthesises the game's music and sound effects and
// writes each as an Ogg Vorbis file into FOLDER, named as the game's
// manifest names their data (one line per file on the standard output).
// Everything is computed from fixed formulas and a fixed noise seed, so the
// files are the same on every run.
//
// The music: each track is a loop of bars (a melody over a bass line, an
// arpeggio of the bar's chord and a drum kit of kick, snare and hi-hat)
// rendered into a buffer of exactly one loop, notes that ring past its end
// wrapping round to its start, so the loop joins without a seam. The file is
// that loop followed by its first 0.2 seconds: the audio controller loops a
// track from 0.2 seconds before its end back to its start, carrying over the
// time played past that point, so the jump lands on the same sound.
#include "VorbisEncode.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 32000;
constexpr double kPi = 3.14159265358979323846;
// The part of a track's end that repeats its start (the audio controller's loop end lies this far
// before the end of the sound).
constexpr double kLoopTail = 0.2;

using Samples = std::vector<float>;

// A small linear congruential generator: the noise of the drums and effects.
struct Noise {
    uint32_t state = 0x2545F491u;
    double Next() {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / 8388608.0 - 1.0;
    }
};

double Pulse(double phase, double duty) {
    return std::fmod(phase, 1.0) < duty ? 1.0 : -1.0;
}

double Triangle(double phase) {
    const double p = std::fmod(phase, 1.0);
    return p < 0.5 ? 4 * p - 1 : 3 - 4 * p;
}

double NoteHz(int semitone) {
    return 440.0 * std::pow(2.0, (semitone - 9) / 12.0); // semitone 0 is C4
}

// A one-pole low-pass filter.
struct LowPass {
    double value = 0;
    double Step(double in, double hz) {
        const double a = 1.0 - std::exp(-2.0 * kPi * hz / kRate);
        value += (in - value) * a;
        return value;
    }
};

// Adds `voice` (a function of the time since the note started, in seconds) into `out` from
// sample `start` for `seconds`, wrapping past the end of the buffer when `wrap` is set.
void Add(Samples& out, int64_t start, double seconds, bool wrap, const std::function<double(double)>& voice) {
    const int64_t frames = static_cast<int64_t>(seconds * kRate);
    const int64_t size = static_cast<int64_t>(out.size());
    for (int64_t i = 0; i < frames; ++i) {
        int64_t at = start + i;
        if (at >= size) {
            if (!wrap) break;
            at %= size;
        }
        out[static_cast<size_t>(at)] += static_cast<float>(voice(static_cast<double>(i) / kRate));
    }
}

// A level that rises over `attack` seconds and falls exponentially at `decay` per second, cut
// off smoothly after `length` seconds.
double Envelope(double t, double attack, double decay, double length) {
    if (t < 0 || t > length) return 0;
    const double rise = attack > 0 ? std::min(1.0, t / attack) : 1.0;
    const double release = std::min(1.0, (length - t) / 0.01);
    return rise * std::exp(-decay * t) * release;
}

// ---- The instruments.

std::function<double(double)> Lead(double hz, double length) {
    return [=](double t) {
        const double vibrato = 1.0 + 0.004 * std::sin(2 * kPi * 5.5 * t) * std::min(1.0, t / 0.15);
        const double phase = hz * vibrato * t;
        return 0.16 * (0.7 * Pulse(phase, 0.5) + 0.3 * Pulse(phase * 2.0, 0.25)) *
               Envelope(t, 0.005, 2.2, length);
    };
}

std::function<double(double)> Bass(double hz, double length) {
    return [=](double t) { return 0.34 * Triangle(hz * t) * Envelope(t, 0.003, 3.0, length); };
}

std::function<double(double)> Arpeggio(double hz, double length) {
    return [=](double t) { return 0.06 * Pulse(hz * t, 0.125) * Envelope(t, 0.002, 14.0, length); };
}

std::function<double(double)> Kick() {
    return [](double t) {
        const double phase = 40.0 * t + (110.0 / 30.0) * (1.0 - std::exp(-30.0 * t));
        return 0.55 * std::sin(2 * kPi * phase) * Envelope(t, 0.001, 14.0, 0.22);
    };
}

std::function<double(double)> Snare(uint32_t seed) {
    auto noise = std::make_shared<Noise>();
    noise->state ^= seed;
    auto low = std::make_shared<LowPass>();
    return [=](double t) {
        const double tone = std::sin(2 * kPi * 190.0 * t) * Envelope(t, 0.001, 30.0, 0.08);
        const double hiss = low->Step(noise->Next(), 5200.0) * Envelope(t, 0.001, 18.0, 0.2);
        return 0.22 * tone + 0.42 * hiss;
    };
}

std::function<double(double)> HiHat(uint32_t seed, double level) {
    auto noise = std::make_shared<Noise>();
    noise->state ^= seed * 2654435761u;
    auto low = std::make_shared<LowPass>();
    return [=](double t) {
        const double n = noise->Next();
        return level * (n - low->Step(n, 6000.0)) * Envelope(t, 0.0005, 60.0, 0.06);
    };
}

// ---- The music.

struct Note {
    int pitch;  // semitones from C4; kRest for none
    int length; // in sixteenths
};
constexpr int kRest = -100;

struct Song {
    double bpm;
    std::vector<Note> melody;             // the whole loop
    std::vector<int> roots;               // a bar's chord root, one a bar (semitones from C4)
    std::vector<std::vector<int>> chords; // a bar's chord tones, one chord a bar
    std::vector<int> bass;                // per sixteenth of a bar: semitones over the root, or kRest
    std::vector<char> drums;              // per sixteenth of a bar: 'k' kick, 's' snare, 'b' both, 'h' hat
    std::vector<char> fill;               // the last bar's drums
};

Samples Render(const Song& song) {
    const double sixteenth = 60.0 / song.bpm / 4.0;
    const size_t bars = song.roots.size();
    const auto at = [&](size_t step) { return static_cast<int64_t>(std::llround(step * sixteenth * kRate)); };
    Samples loop(static_cast<size_t>(at(bars * 16)), 0.0f);
    size_t step = 0;
    for (const Note& note : song.melody) {
        if (note.pitch != kRest)
            Add(loop, at(step), note.length * sixteenth, true,
                Lead(NoteHz(note.pitch + 12), note.length * sixteenth));
        step += static_cast<size_t>(note.length);
    }
    uint32_t seed = 1;
    for (size_t bar = 0; bar < bars; ++bar) {
        const std::vector<char>& drums = bar + 1 == bars ? song.fill : song.drums;
        for (size_t s = 0; s < 16; ++s) {
            const size_t n = bar * 16 + s;
            const int bass = song.bass[s];
            if (bass != kRest)
                Add(loop, at(n), sixteenth * 2, true,
                    Bass(NoteHz(song.roots[bar] + bass - 24), sixteenth * 1.8));
            const std::vector<int>& chord = song.chords[bar];
            Add(loop, at(n), sixteenth, true,
                Arpeggio(NoteHz(chord[s % chord.size()] + 12), sixteenth * 0.9));
            const char d = drums[s];
            if (d == 'k' || d == 'b') Add(loop, at(n), 0.25, true, Kick());
            if (d == 's' || d == 'b') Add(loop, at(n), 0.2, true, Snare(seed++));
            Add(loop, at(n), 0.06, true, HiHat(seed++, s % 2 == 0 ? 0.12 : 0.06));
        }
    }
    // The loop, then its start again for the controller's loop tail; levels kept under full
    // scale by a soft limit.
    Samples out(loop);
    out.insert(out.end(), loop.begin(), loop.begin() + static_cast<int64_t>(kLoopTail * kRate));
    for (float& v : out)
        v = static_cast<float>(std::tanh(1.2 * v) * 0.85);
    return out;
}

Song StageSong() {
    // C major, bright: a melody of two four-bar phrases.
    Song song;
    song.bpm = 132;
    song.melody = {{16, 4}, {19, 2}, {21, 2}, {19, 4}, {16, 4}, {14, 4}, {16, 2}, {14, 2}, {12, 8},
                   {9, 4},  {12, 2}, {14, 2}, {16, 4}, {19, 4}, {17, 2}, {16, 2}, {14, 4}, {7, 8},
                   {16, 4}, {19, 2}, {21, 2}, {24, 4}, {21, 4}, {19, 2}, {21, 2}, {19, 4}, {16, 8},
                   {17, 4}, {16, 2}, {14, 2}, {16, 4}, {12, 4}, {14, 4}, {11, 4}, {12, 6}, {kRest, 2}};
    song.roots = {0, 7, 9, 7, 0, 4, 5, 7};
    song.chords = {{0, 4, 7, 12}, {7, 11, 14, 19}, {9, 12, 16, 21}, {7, 11, 14, 17},
                   {0, 4, 7, 12}, {4, 7, 11, 16},  {5, 9, 12, 17},  {7, 11, 14, 17}};
    song.bass = {0, kRest, 12, kRest, 7, kRest, 12, kRest, 0, kRest, 12, kRest, 7, kRest, 10, kRest};
    song.drums = {'k', 'h', 'h', 'h', 's', 'h', 'h', 'k', 'k', 'h', 'h', 'h', 's', 'h', 'h', 'h'};
    song.fill = {'k', 'h', 'h', 'h', 's', 'h', 'h', 'k', 'k', 'h', 's', 'h', 's', 's', 'b', 's'};
    return song;
}

Song ChaseSong() {
    // A minor, fast and driving: four on the floor under a running riff.
    Song song;
    song.bpm = 168;
    song.melody = {{9, 2},  {12, 2}, {16, 2},    {21, 2}, {19, 2}, {16, 2}, {12, 2}, {16, 2}, {17, 2},
                   {16, 2}, {14, 2}, {12, 2},    {11, 4}, {16, 4}, {9, 2},  {12, 2}, {16, 2}, {21, 2},
                   {23, 2}, {21, 2}, {19, 2},    {16, 2}, {17, 4}, {19, 2}, {17, 2}, {16, 8}, {24, 2},
                   {23, 2}, {21, 2}, {16, 2},    {24, 2}, {23, 2}, {21, 2}, {19, 2}, {17, 4}, {21, 4},
                   {19, 4}, {16, 4}, {14, 2},    {16, 2}, {17, 2}, {21, 2}, {19, 2}, {17, 2}, {16, 2},
                   {14, 2}, {16, 6}, {kRest, 2}, {16, 2}, {20, 2}, {23, 4}};
    song.roots = {9, 5, 9, 2, 9, 5, 2, 4};
    song.chords = {{9, 12, 16}, {5, 9, 12}, {9, 12, 16}, {2, 5, 9},
                   {9, 12, 16}, {5, 9, 12}, {2, 5, 9},   {4, 8, 11}};
    song.bass = {0, kRest, 0, 12, 0, kRest, 0, 12, 0, kRest, 0, 12, 0, 10, 7, 12};
    song.drums = {'k', 'h', 'h', 'h', 'b', 'h', 'h', 'h', 'k', 'h', 'h', 'h', 'b', 'h', 'h', 'k'};
    song.fill = {'k', 'h', 'h', 'h', 'b', 'h', 'h', 'h', 'k', 's', 's', 'h', 'b', 's', 'b', 's'};
    return song;
}

// ---- The sound effects.

Samples Effect(double seconds, const std::function<double(double, Noise&)>& voice) {
    Samples out(static_cast<size_t>(std::llround(seconds * kRate)));
    Noise noise;
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double edge = std::min({1.0, i / 64.0, (out.size() - i) / 64.0});
        out[i] = static_cast<float>(std::tanh(voice(t, noise)) * edge * 0.9);
    }
    return out;
}

// A tone whose frequency follows hz(t), as a running phase.
struct Sweep {
    double phase = 0;
    double Step(double hz) {
        phase += hz / kRate;
        return phase;
    }
};

Samples Jump() {
    auto sweep = std::make_shared<Sweep>();
    return Effect(0.22, [=](double t, Noise&) {
        const double hz = 330 + 460 * std::pow(t / 0.22, 0.6);
        return 0.5 * Pulse(sweep->Step(hz), 0.25) * Envelope(t, 0.002, 6.0, 0.22);
    });
}

Samples Spring() {
    auto sweep = std::make_shared<Sweep>();
    return Effect(0.5, [=](double t, Noise&) {
        const double hz = (240 + 700 * (1 - std::exp(-9 * t))) * (1 + 0.08 * std::sin(2 * kPi * 22 * t));
        return 0.55 * Triangle(sweep->Step(hz)) * Envelope(t, 0.002, 4.0, 0.5);
    });
}

Samples Hurt() {
    auto sweep = std::make_shared<Sweep>();
    return Effect(0.42, [=](double t, Noise& noise) {
        const double hz = 820 * std::exp(-4.5 * t) + 90;
        const double buzz = Pulse(sweep->Step(hz), 0.4) * (0.8 + 0.2 * Pulse(t * 30, 0.5));
        return (0.5 * buzz + 0.15 * noise.Next()) * Envelope(t, 0.002, 4.5, 0.42);
    });
}

Samples Hazard() {
    return Effect(0.45, [](double t, Noise& noise) {
        double ring = 0;
        const double partials[][2] = {{523, 1.0}, {1397, 0.6}, {2093, 0.4}, {3310, 0.25}};
        for (const auto& p : partials)
            ring += p[1] * std::sin(2 * kPi * p[0] * t) * std::exp(-(6 + p[0] / 500.0) * t);
        return 0.4 * ring + 0.5 * noise.Next() * Envelope(t, 0.0005, 60, 0.05);
    });
}

Samples Splash() {
    auto low = std::make_shared<LowPass>();
    return Effect(0.6, [=](double t, Noise& noise) {
        const double cutoff = 300 + 4200 * std::exp(-6 * t);
        const double wash = low->Step(noise.Next(), cutoff) * Envelope(t, 0.004, 4.0, 0.6) * 1.6;
        double bloop = 0;
        for (double start : {0.16, 0.27, 0.36}) {
            const double u = t - start;
            if (u > 0 && u < 0.06) bloop += std::sin(2 * kPi * (300 * u + 2500 * u * u)) * (1 - u / 0.06);
        }
        return wash + 0.25 * bloop;
    });
}

Samples Roll() {
    auto low = std::make_shared<LowPass>();
    auto sweep = std::make_shared<Sweep>();
    return Effect(0.35, [=](double t, Noise& noise) {
        const double whoosh = low->Step(noise.Next(), 600 + 5000 * t) * 1.4;
        const double tone = Pulse(sweep->Step(180 + 520 * t / 0.35), 0.5) * 0.18;
        return (whoosh + tone) * Envelope(t, 0.03, 5.0, 0.35);
    });
}

Samples Skid() {
    auto low = std::make_shared<LowPass>();
    return Effect(0.3, [=](double t, Noise& noise) {
        const double n = noise.Next();
        const double band = n - low->Step(n, 900);
        return band * (0.6 + 0.4 * Pulse(t * 28, 0.5)) * Envelope(t, 0.004, 6.0, 0.3) * 0.9;
    });
}

Samples Chime() {
    return Effect(0.7, [](double t, Noise&) {
        const double partials[][2] = {{880, 1.0}, {1760, 0.35}, {2640, 0.15}, {1318.5, 0.3}};
        double v = 0;
        for (const auto& p : partials)
            v += p[1] * std::sin(2 * kPi * p[0] * t);
        return 0.35 * v * Envelope(t, 0.003, 4.5, 0.7);
    });
}

// A drone for the looping hum: whole cycles of every part in its second, so the engine's loop
// joins it without a click.
Samples Hum() {
    Samples out(kRate);
    for (int i = 0; i < kRate; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double v = 0.3 * std::sin(2 * kPi * 110 * t) + 0.18 * std::sin(2 * kPi * 165 * t + 0.5) +
                         0.08 * Triangle(55 * t);
        out[static_cast<size_t>(i)] = static_cast<float>(v * (0.8 + 0.2 * std::sin(2 * kPi * 2 * t)));
    }
    return out;
}

bool WriteOgg(const std::string& path, const Samples& samples) {
    const std::vector<uint8_t> bytes = vorbis_encode::Encode(
        static_cast<int64_t>(samples.size()), kRate, 1, 0.4f, 1,
        [&](float** buffer, int64_t first, int64_t count) {
            std::copy(samples.begin() + first, samples.begin() + first + count, buffer[0]);
        });
    if (bytes.empty()) return false;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

struct Sound {
    const char* file;
    Samples samples;
};

std::vector<Sound> Sounds() {
    std::vector<Sound> sounds;
    sounds.push_back({"snd_blip.ogg", Chime()});
    sounds.push_back({"snd_roll.ogg", Roll()});
    sounds.push_back({"snd_splash.ogg", Splash()});
    sounds.push_back({"snd_hazard.ogg", Hazard()});
    sounds.push_back({"snd_hurt.ogg", Hurt()});
    sounds.push_back({"snd_skid.ogg", Skid()});
    sounds.push_back({"snd_jump.ogg", Jump()});
    sounds.push_back({"snd_spring.ogg", Spring()});
    sounds.push_back({"snd_chase.ogg", Render(ChaseSong())});
    sounds.push_back({"snd_stage.ogg", Render(StageSong())});
    sounds.push_back({"snd_hum.ogg", Hum()});
    return sounds;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: soundgen FOLDER\n");
        return 2;
    }
    for (const Sound& sound : Sounds()) {
        const std::string path = std::string(argv[1]) + "/" + sound.file;
        if (!WriteOgg(path, sound.samples)) {
            std::fprintf(stderr, "soundgen: cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s %.6f\n", sound.file, static_cast<double>(sound.samples.size()) / kRate);
    }
    return 0;
}
