// Animation curve evaluation.
//
// AnimCurve/BezierVsPlainCubic: 10 million evaluations of a 16-point bezier
// channel through the animcurve_channel_evaluate built-in (sampled once,
// then a bisection over the samples and a linear step between two), against
// the same cubic evaluated plainly here: find the segment, then the cubic
// at t. The handles in x are a third of the segment, so x runs linearly in t
// and both sides compute the same curve; the row checks that their sums
// agree to within the sampling error and prints the ratio (plain time /
// ours; the goal is 0.8 or more).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "Core/GC.h"
#include "Core/RValue.h"
#include "Platform/MainThread.h"
#include "Sequences/AnimCurve.h"
#include "Sequences/AnimCurveBuiltins.h"

namespace {

constexpr int kPoints = 16;
constexpr int kEvaluations = 10'000'000;

struct Point {
    float x, y, inX, inY, outX, outY;
};

std::vector<Point> MakePoints() {
    std::vector<Point> points;
    for (int i = 0; i < kPoints; ++i) {
        const float x = static_cast<float>(i) / (kPoints - 1);
        const float third = 1.0f / (3.0f * (kPoints - 1));
        const float y = std::sin(static_cast<float>(i) * 0.9f) * 10.0f;
        points.push_back({x, y, -third, (i % 3) - 1.0f, third, 1.0f - (i % 3)});
    }
    return points;
}

// The cubic of the segment holding x, written out.
float PlainCubic(const std::vector<Point>& p, float x) {
    x = x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
    int s = 0;
    while (s < kPoints - 2 && x >= p[static_cast<size_t>(s + 1)].x)
        ++s;
    const Point& a = p[static_cast<size_t>(s)];
    const Point& b = p[static_cast<size_t>(s + 1)];
    const float t = (x - a.x) / (b.x - a.x);
    const float u = 1.0f - t;
    return u * u * u * a.y + 3.0f * u * u * t * (a.y + a.outY) + 3.0f * u * t * t * (b.y + b.inY) +
           t * t * t * b.y;
}

BuiltinRoutine EvaluateRoutine() {
    for (const BuiltinRow& row : kAnimCurveLookupBuiltins)
        if (std::string_view(row.name) == "animcurve_channel_evaluate") return row.routine;
    return nullptr;
}

void AnimCurveBezierVsPlainCubic(benchmark::State& state) {
    MarkMainThread();
    const std::vector<Point> points = MakePoints();
    CAnimCurve* curve = AnimCurveManager::CreateCurve();
    auto* channel = new CAnimCurveChannel();
    curve->channels.push_back(channel);
    channel->type = kCurveBezier;
    for (const Point& p : points) {
        auto* point = new CCurvePoint();
        point->posx = p.x;
        point->value = p.y;
        point->handleInX = p.inX;
        point->handleInY = p.inY;
        point->handleOutX = p.outX;
        point->handleOutY = p.outY;
        point->MarkChanged();
        channel->points.push_back(point);
    }
    const BuiltinRoutine evaluate = EvaluateRoutine();
    RValue args[2];
    args[0].pObject = channel;
    args[0].flags = 0;
    args[0].kind = VALUE_OBJECT;
    args[1].flags = 0;
    args[1].kind = VALUE_REAL;
    RValue result{};
    result.kind = VALUE_REAL;

    using Clock = std::chrono::steady_clock;
    double ours = 0.0;
    double plain = 0.0;
    // A fixed stride through 0..1 (an irrational step, so no two runs of
    // inputs fall on the same samples).
    const double step = 0.6180339887498949;
    for (auto _ : state) {
        double ourSum = 0.0;
        double plainSum = 0.0;
        double x = 0.0;
        const auto t0 = Clock::now();
        for (int i = 0; i < kEvaluations; ++i) {
            x += step;
            if (x >= 1.0) x -= 1.0;
            args[1].val = x;
            evaluate(result, nullptr, nullptr, 2, args);
            ourSum += result.val;
        }
        const auto t1 = Clock::now();
        x = 0.0;
        for (int i = 0; i < kEvaluations; ++i) {
            x += step;
            if (x >= 1.0) x -= 1.0;
            plainSum += PlainCubic(points, static_cast<float>(x));
        }
        const auto t2 = Clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        plain += std::chrono::duration<double>(t2 - t1).count();
        benchmark::DoNotOptimize(ourSum);
        benchmark::DoNotOptimize(plainSum);
        // 32 samples per segment: the chords stay within a small fraction
        // of the curve's range of the cubic.
        if (std::fabs(ourSum - plainSum) > 0.01 * kEvaluations) {
            state.SkipWithError("the evaluations disagree");
            break;
        }
        state.counters["mean_difference"] = (ourSum - plainSum) / kEvaluations;
    }
    const double iterations = static_cast<double>(state.iterations());
    if (iterations > 0 && ours > 0) {
        state.counters["ours_ms"] = ours / iterations * 1e3;
        state.counters["plain_ms"] = plain / iterations * 1e3;
        state.counters["ratio"] = plain / ours;
        state.counters["goal"] = 0.8;
    }
    AnimCurveManager::DestroyCurve(curve);
}

} // namespace

BENCHMARK(AnimCurveBezierVsPlainCubic)
    ->Name("AnimCurve/BezierVsPlainCubic")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
