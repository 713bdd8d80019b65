// soundgen FOLDER: synthesises the game's music and sound effects and
// writes each as an Ogg Vorbis file into FOLDER, named as the game's
// manifest names their data (one line per file on the standard output).
// Everything is computed from fixed formulas and a fixed noise seed, so the
// files are the same on every run.
#include "VorbisEncode.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 32000;
constexpr double kPi = 3.14159265358979323846;

using Samples = std::vector<float>;

// A small linear congruential generator: the noise of the effects.
struct Noise {
    uint32_t state = 0x2545F491u;
    float Next() {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
    }
};

double Square(double phase) {
    return std::fmod(phase, 1.0) < 0.5 ? 1.0 : -1.0;
}

double Triangle(double phase) {
    const double p = std::fmod(phase, 1.0);
    return p < 0.5 ? 4 * p - 1 : 3 - 4 * p;
}

// A tone whose frequency and level follow the given curves over its length
// (t from 0 to 1), with a short attack and release against clicks.
Samples Sweep(double seconds, const std::function<double(double)>& hz,
              const std::function<double(double)>& level, double (*wave)(double)) {
    const int frames = static_cast<int>(seconds * kRate);
    Samples out(frames);
    double phase = 0;
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / frames;
        phase += hz(t) / kRate;
        const double edge = std::min({1.0, i / 64.0, (frames - i) / 64.0});
        out[i] = static_cast<float>(wave(phase) * level(t) * edge);
    }
    return out;
}

Samples NoiseBurst(double seconds, double smoothing, const std::function<double(double)>& level) {
    const int frames = static_cast<int>(seconds * kRate);
    Samples out(frames);
    Noise noise;
    double low = 0;
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / frames;
        low += (noise.Next() - low) * smoothing;
        const double edge = std::min({1.0, i / 64.0, (frames - i) / 64.0});
        out[i] = static_cast<float>(low * level(t) * edge);
    }
    return out;
}

double NoteHz(int semitone) {
    return 440.0 * std::pow(2.0, (semitone - 9) / 12.0); // semitone 0 is C4
}

// A loop of music: a melody (square) over a bass line (triangle), one note
// a beat, each note decaying; -100 is a rest.
Samples Music(double bpm, const std::vector<int>& melody, const std::vector<int>& bass) {
    const double beat = 60.0 / bpm;
    const int beatFrames = static_cast<int>(beat * kRate);
    const size_t beats = std::max(melody.size(), bass.size());
    Samples out(beats * beatFrames, 0.0f);
    for (size_t b = 0; b < beats; ++b) {
        for (int voice = 0; voice < 2; ++voice) {
            const std::vector<int>& line = voice == 0 ? melody : bass;
            const int note = line[b % line.size()];
            if (note == -100) continue;
            const double hz = NoteHz(voice == 0 ? note : note - 24);
            double phase = 0;
            for (int i = 0; i < beatFrames; ++i) {
                phase += hz / kRate;
                const double decay = std::exp(-3.0 * i / beatFrames);
                const double edge = std::min({1.0, i / 48.0, (beatFrames - i) / 48.0});
                const double sample = voice == 0 ? 0.22 * Square(phase) : 0.35 * Triangle(phase);
                out[b * beatFrames + i] += static_cast<float>(sample * decay * edge);
            }
        }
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
    auto fall = [](double from, double to) { return [=](double t) { return from + (to - from) * t; }; };
    auto decay = [](double rate) { return [=](double t) { return 0.6 * std::exp(-rate * t); }; };
    auto steady = [](double level) { return [=](double) { return level; }; };
    std::vector<Sound> sounds;
    sounds.push_back({"snd_blip.ogg", Sweep(0.12, steady(880), decay(3), Square)});
    sounds.push_back({"snd_roll.ogg", Sweep(0.35, fall(300, 900), decay(2), Square)});
    sounds.push_back({"snd_splash.ogg", NoiseBurst(0.6, 0.35, decay(4))});
    sounds.push_back({"snd_hazard.ogg", Sweep(0.4, fall(1400, 1200), decay(5), Triangle)});
    sounds.push_back({"snd_hurt.ogg", Sweep(0.45, fall(500, 120), decay(2), Square)});
    sounds.push_back({"snd_skid.ogg", NoiseBurst(0.3, 0.08, decay(3))});
    sounds.push_back({"snd_jump.ogg", Sweep(0.25, fall(350, 700), decay(2.5), Square)});
    sounds.push_back(
        {"snd_spring.ogg",
         Sweep(
             0.5, [](double t) { return 300 + 500 * t + 60 * std::sin(t * 40); }, decay(3), Triangle)});
    // The chase: fast, in a minor key.
    sounds.push_back(
        {"snd_chase.ogg", Music(180, {9, 12, 16, 12, 9, 12, 17, 16, 9, 12, 16, 19, 17, 16, 12, 11},
                                {9, 9, 9, 9, 5, 5, 4, 4})});
    // The stage: a calm loop in a major key.
    sounds.push_back({"snd_stage.ogg", Music(120, {0, 4, 7, 4, 5, 9, 12, 9, 7, 4, 0, 4, 2, 5, 7, -100},
                                             {0, 0, 5, 5, 7, 7, 0, 0})});
    sounds.push_back({"snd_hum.ogg", Sweep(1.0, steady(110), steady(0.3), Triangle)});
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
        std::printf("%s\n", sound.file);
    }
    return 0;
}
