// Timelines and animations: keyed values with linear, stepped and bezier
// curves, applied to a skeleton with a blend and an alpha.
#include "Libraries/Skeleton/Skeleton.h"

#include <algorithm>
#include <cmath>

namespace skel {

namespace {

// Evaluates keyed values over time and blends them into a skeleton's bones, slots, draw order and
// fired events. Keys go in through AddFrame in time order, and Finish then turns bezier segments
// into sample points. Animation::Apply wraps the time and hands it to each timeline in list order,
// so a later timeline sees what an earlier one wrote. A timeline finds its key with Search, takes
// the value from CurveValue or its own per-frame list, and combines it with the setup pose or the
// current pose as the blend and alpha say.
float Lerp(float a, float b, float t) {
    return a + (b - a) * t;
}

// The parameter where a cubic bezier from p0 to p3 reaches x (monotone in x).
float BezierY(float x0, float y0, float cx1, float cy1, float cx2, float cy2, float x3, float y3, float x) {
    // Bisection on the parameter: since x grows with t, comparing the curve's x with the target
    // tells which half holds the answer. Twenty-four halvings narrow t to about float precision,
    // and the result is the curve's y there. An x outside the segment ends up near the closest end
    // point rather than failing.
    float lo = 0, hi = 1, t = 0.5f;
    for (int i = 0; i < 24; ++i) {
        t = (lo + hi) * 0.5f;
        float u = 1 - t;
        float bx = u * u * u * x0 + 3 * u * u * t * cx1 + 3 * u * t * t * cx2 + t * t * t * x3;
        if (bx < x)
            lo = t;
        else
            hi = t;
    }
    float u = 1 - t;
    return u * u * u * y0 + 3 * u * u * t * cy1 + 3 * u * t * t * cy2 + t * t * t * y3;
}

} // namespace

// Binary search, so the frame times must be in ascending order. With equal times the last of them
// wins: for frames 0, 1, 1, 2 and time 1, upper_bound stops at index 3 and the result is 2.
int Timeline::Search(float time) const {
    // The last frame whose time is at or before `time`.
    auto it = std::upper_bound(frames.begin(), frames.end(), time);
    int i = static_cast<int>(it - frames.begin()) - 1;
    // A time before the first key yields index 0 rather than -1. Callers check against frames[0]
    // first, because such a time needs the setup handling and not the first key's value.
    return i < 0 ? 0 : i;
}

// Appends one key to all the parallel arrays. The controls are copied for linear and stepped keys
// too, so `controls` must point to channels * 4 floats whatever the curve; this keeps bezier index
// (frame * channels + channel) * 4 valid.
void Timeline::AddFrame(float time, const float* v, uint8_t curve, const float* controls) {
    frames.push_back(time);
    values.insert(values.end(), v, v + channels);
    curves.push_back(curve);
    bezier.insert(bezier.end(), controls, controls + channels * 4);
}

// Must run again if keys change afterwards, as CurveValue prefers the samples over the control
// points once there are any.
void Timeline::Finish() {
    samples.clear();
    int n = FrameCount();
    if (channels == 0 || static_cast<int>(curves.size()) < n) return; // keys without curves
    // Only segments that have a following key count, so a bezier mark on the last key alone
    // allocates nothing. Without samples CurveValue never reads the array for linear and stepped
    // keys.
    bool any = false;
    for (int i = 0; i + 1 < n && !any; ++i)
        any = curves[i] == 2;
    if (!any) return;
    // Space is reserved for every frame, including those that are not bezier, so a segment's
    // samples are found by plain multiplication. The unused blocks stay zero and are skipped by
    // the curve type.
    samples.assign(static_cast<size_t>(n) * channels * kBezierSamples * 2, 0.0f);
    for (int i = 0; i + 1 < n; ++i) {
        if (curves[i] != 2) continue;
        for (int ch = 0; ch < channels; ++ch) {
            const float* c = &bezier[(i * channels + ch) * 4];
            float x0 = frames[i], y0 = values[i * channels + ch];
            float x3 = frames[i + 1], y3 = values[(i + 1) * channels + ch];
            float* out = &samples[(static_cast<size_t>(i) * channels + ch) * kBezierSamples * 2];
            for (int k = 0; k < kBezierSamples; ++k) {
                // Samples lie strictly inside the segment, at t = 1/13 to 12/13. The end points
                // are the keys themselves, which CurveValue adds on its own.
                float t = static_cast<float>(k + 1) / (kBezierSamples + 1), u = 1 - t;
                out[2 * k] = u * u * u * x0 + 3 * u * u * t * c[0] + 3 * u * t * t * c[2] + t * t * t * x3;
                out[2 * k + 1] =
                    u * u * u * y0 + 3 * u * u * t * c[1] + 3 * u * t * t * c[3] + t * t * t * y3;
            }
        }
    }
}

float Timeline::CurveValue(int channel, float time) const {
    int i = Search(time);
    int n = FrameCount();
    float v0 = values[i * channels + channel];
    // The last key and stepped keys hold their value, and the last key has no next one to read.
    if (i + 1 >= n || curves[i] == 1) return v0;
    float t0 = frames[i], t1 = frames[i + 1];
    float v1 = values[(i + 1) * channels + channel];
    // Keeps the divisions below from a zero or negative span.
    if (t1 <= t0) return v1;
    if (curves[i] == 0) return Lerp(v0, v1, (time - t0) / (t1 - t0));
    if (!samples.empty()) {
        // Straight lines between the samples of the segment.
        const float* p = &samples[(static_cast<size_t>(i) * channels + channel) * kBezierSamples * 2];
        // Walks the polyline from the key through the samples to the next key. The first sample at
        // or past `time` closes the piece to interpolate; the px comparison avoids dividing by
        // zero when two points share an x.
        float px = t0, py = v0;
        for (int k = 0; k < kBezierSamples; ++k, p += 2) {
            if (p[0] >= time) return p[0] > px ? py + (p[1] - py) * (time - px) / (p[0] - px) : p[1];
            px = p[0], py = p[1];
        }
        // Past the last sample, the final piece runs to the next key.
        return t1 > px ? py + (v1 - py) * (time - px) / (t1 - px) : v1;
    }
    const float* c = &bezier[(i * channels + channel) * 4];
    // Reached for a bezier segment when Finish has not sampled the timeline; solves the curve
    // directly.
    return BezierY(t0, v0, c[0], c[1], c[2], c[3], t1, v1, time);
}

// Rotation, translation and shear keys are offsets from the setup pose, while scale keys are
// factors of it. Only local values are written here, not the bone's world transform.
void BoneTimeline::Apply(Skeleton& skeleton, float, float time, std::vector<Event>*, float alpha,
                         MixBlend blend, MixDirection direction) const {
    Bone& bone = skeleton.bones[boneIndex];
    const BoneData& setup = *bone.data;
    switch (type) {
    case TimelineType::Rotate: {
        // Before the first key, Setup restores the setup value whatever the alpha, First moves
        // towards it by alpha, and Replace and Add leave the bone as earlier timelines posed it.
        if (time < frames[0]) {
            if (blend == MixBlend::Setup)
                bone.rotation = setup.rotation;
            else if (blend == MixBlend::First)
                bone.rotation += (setup.rotation - bone.rotation) * alpha;
            return;
        }
        float r = CurveValue(0, time);
        switch (blend) {
        case MixBlend::Setup:
            bone.rotation = setup.rotation + r * alpha;
            break;
        case MixBlend::First:
        case MixBlend::Replace:
            // Turns r into the distance from the current rotation to setup plus key. With setup
            // 30, key 20 and current 10, r becomes 40, and an alpha of 0.5 gives 30, halfway from
            // 10 to 50.
            r += setup.rotation - bone.rotation;
            bone.rotation += r * alpha;
            break;
        case MixBlend::Add:
            bone.rotation += r * alpha;
            break;
        }
        return;
    }
    case TimelineType::Translate:
    case TimelineType::Shear: {
        // References pick the pair of fields to write, so translation and shear share the same
        // blending.
        float& px = type == TimelineType::Translate ? bone.x : bone.shearX;
        float& py = type == TimelineType::Translate ? bone.y : bone.shearY;
        float sx = type == TimelineType::Translate ? setup.x : setup.shearX;
        float sy = type == TimelineType::Translate ? setup.y : setup.shearY;
        if (time < frames[0]) {
            if (blend == MixBlend::Setup)
                px = sx, py = sy;
            else if (blend == MixBlend::First)
                px += (sx - px) * alpha, py += (sy - py) * alpha;
            return;
        }
        float vx = CurveValue(0, time), vy = CurveValue(1, time);
        switch (blend) {
        case MixBlend::Setup:
            px = sx + vx * alpha, py = sy + vy * alpha;
            break;
        case MixBlend::First:
        case MixBlend::Replace:
            px += (sx + vx - px) * alpha, py += (sy + vy - py) * alpha;
            break;
        case MixBlend::Add:
            px += vx * alpha, py += vy * alpha;
            break;
        }
        return;
    }
    case TimelineType::Scale: {
        if (time < frames[0]) {
            if (blend == MixBlend::Setup)
                bone.scaleX = setup.scaleX, bone.scaleY = setup.scaleY;
            else if (blend == MixBlend::First)
                bone.scaleX += (setup.scaleX - bone.scaleX) * alpha,
                    bone.scaleY += (setup.scaleY - bone.scaleY) * alpha;
            return;
        }
        // The factor becomes an absolute scale here: setup 2 and key 1.5 give 3. Add then
        // contributes only the difference from setup, 1 at full alpha or 0.5 at half, so a key of
        // 1 adds nothing.
        float x = CurveValue(0, time) * setup.scaleX, y = CurveValue(1, time) * setup.scaleY;
        if (alpha == 1) {
            if (blend == MixBlend::Add)
                bone.scaleX += x - setup.scaleX, bone.scaleY += y - setup.scaleY;
            else
                bone.scaleX = x, bone.scaleY = y;
            return;
        }
        (void)direction;
        switch (blend) {
        case MixBlend::Setup:
            bone.scaleX = setup.scaleX + (x - setup.scaleX) * alpha;
            bone.scaleY = setup.scaleY + (y - setup.scaleY) * alpha;
            break;
        case MixBlend::First:
        case MixBlend::Replace:
            bone.scaleX += (x - bone.scaleX) * alpha;
            bone.scaleY += (y - bone.scaleY) * alpha;
            break;
        case MixBlend::Add:
            bone.scaleX += (x - setup.scaleX) * alpha;
            bone.scaleY += (y - setup.scaleY) * alpha;
            break;
        }
        return;
    }
    default:
        return;
    }
}

void ColorTimeline::Apply(Skeleton& skeleton, float, float time, std::vector<Event>*, float alpha,
                          MixBlend blend, MixDirection) const {
    Slot& slot = skeleton.slots[slotIndex];
    const Color& setup = slot.data->color;
    Color& c = slot.color;
    if (time < frames[0]) {
        if (blend == MixBlend::Setup)
            c = setup;
        else if (blend == MixBlend::First)
            c.Set(c.r + (setup.r - c.r) * alpha, c.g + (setup.g - c.g) * alpha, c.b + (setup.b - c.b) * alpha,
                  c.a + (setup.a - c.a) * alpha);
        return;
    }
    // Colour keys are absolute values, not offsets from the slot's setup colour.
    float r = CurveValue(0, time), g = CurveValue(1, time), b = CurveValue(2, time), a = CurveValue(3, time);
    if (alpha == 1) {
        c.Set(r, g, b, a);
        return;
    }
    // Starting from the setup colour makes the mix independent of what the slot held before; other
    // blends start from the current colour.
    if (blend == MixBlend::Setup) c = setup;
    c.Set(c.r + (r - c.r) * alpha, c.g + (g - c.g) * alpha, c.b + (b - c.b) * alpha, c.a + (a - c.a) * alpha);
}

void AttachmentTimeline::Apply(Skeleton& skeleton, float, float time, std::vector<Event>*, float,
                               MixBlend blend, MixDirection direction) const {
    Slot& slot = skeleton.slots[slotIndex];
    // Names are resolved through the skeleton at each call, so the same key follows the current
    // skin.
    auto setTo = [&](const std::string& n) { slot.SetAttachment(skeleton.GetAttachment(slotIndex, n)); };
    // An attachment cannot be faded, so alpha is ignored. While mixing out, the keys are not read
    // at all: Setup puts back the setup attachment and other blends leave the slot alone.
    if (direction == MixDirection::Out) {
        if (blend == MixBlend::Setup) setTo(slot.data->attachmentName);
        return;
    }
    if (time < frames[0]) {
        if (blend == MixBlend::Setup || blend == MixBlend::First) setTo(slot.data->attachmentName);
        return;
    }
    setTo(names[Search(time)]);
}

void DeformTimeline::Apply(Skeleton& skeleton, float, float time, std::vector<Event>*, float alpha,
                           MixBlend blend, MixDirection) const {
    Slot& slot = skeleton.slots[slotIndex];
    const Attachment* current = slot.GetAttachment();
    // Region and point attachments are not VertexAttachments, so this test must come before the
    // cast below.
    if (!current || current->type == AttachmentType::Region || current->type == AttachmentType::Point) return;
    // Attachments that share a timeline attachment also share its deform keys; for others the
    // vertex lists need not match.
    if (static_cast<const VertexAttachment*>(current)->timelineAttachment != attachment) return;
    std::vector<float>& deform = slot.deform;
    const size_t n = vertices[0].size();
    // Deform values mean different things: offsets from zero for weighted attachments, whole
    // vertex positions for unweighted ones. Each setup value below is therefore 0 or the
    // attachment's own vertex.
    const bool weighted = !attachment->bones.empty();
    const std::vector<float>& setupVertices = attachment->vertices;
    // An empty deform stands for the undeformed shape, so there is nothing to add to and Add
    // becomes Setup.
    if (deform.empty() && blend != MixBlend::Setup && blend != MixBlend::First && blend != MixBlend::Replace)
        blend = MixBlend::Setup;
    if (time < frames[0]) {
        if (blend == MixBlend::Setup)
            deform.clear();
        else if (blend == MixBlend::First && !deform.empty()) {
            if (alpha == 1)
                deform.clear();
            else {
                for (size_t i = 0; i < deform.size(); ++i)
                    deform[i] += ((weighted ? 0 : setupVertices[i]) - deform[i]) * alpha;
            }
        }
        return;
    }
    // The deform's vertices at `time`: the keys blended by the curve (which
    // runs from 0 to 1 between two keys).
    int i = Search(time);
    float percent = 0;
    const std::vector<float>* next = nullptr;
    // On the last key or a stepped one `next` stays null and the key's vertices are used as they
    // are.
    if (i + 1 < FrameCount() && curves[i] != 1) {
        float t0 = frames[i], t1 = frames[i + 1];
        percent = t1 > t0 ? (time - t0) / (t1 - t0) : 1;
        if (curves[i] == 2) {
            const float* c = &bezier[i * 4];
            percent = BezierY(t0, 0, c[0], c[1], c[2], c[3], t1, 1, time);
        }
        next = &vertices[i + 1];
    }
    const std::vector<float>& prev = vertices[i];
    // A deform of another length holds nothing usable, so it is filled with the setup shape first;
    // First and Replace then blend from that shape.
    bool fresh = deform.size() != n;
    if (fresh) {
        deform.resize(n);
        for (size_t v = 0; v < n; ++v)
            deform[v] = weighted ? 0 : setupVertices[v];
    }
    for (size_t v = 0; v < n; ++v) {
        float value = next ? Lerp(prev[v], (*next)[v], percent) : prev[v];
        float setup = weighted ? 0 : setupVertices[v];
        // For an unweighted setup of 10, a key value of 14 and alpha 0.5, Setup gives 12. From a
        // current 11, Replace gives 12.5 and Add gives 13.
        switch (blend) {
        case MixBlend::Setup:
            deform[v] = alpha == 1 ? value : setup + (value - setup) * alpha;
            break;
        case MixBlend::First:
        case MixBlend::Replace:
            deform[v] += (value - deform[v]) * alpha;
            break;
        case MixBlend::Add:
            deform[v] += (value - setup) * alpha;
            break;
        }
    }
}

void DrawOrderTimeline::Apply(Skeleton& skeleton, float, float time, std::vector<Event>*, float,
                              MixBlend blend, MixDirection direction) const {
    // The setup order is each slot at its own index.
    auto setup = [&]() {
        for (size_t i = 0; i < skeleton.drawOrder.size(); ++i)
            skeleton.drawOrder[i] = static_cast<int>(i);
    };
    if (direction == MixDirection::Out) {
        if (blend == MixBlend::Setup) setup();
        return;
    }
    if (time < frames[0]) {
        if (blend == MixBlend::Setup || blend == MixBlend::First) setup();
        return;
    }
    const std::vector<int>& order = drawOrders[Search(time)];
    // An order of the wrong length falls back to the setup order, so drawOrder keeps its size.
    if (order.empty() || order.size() != skeleton.drawOrder.size())
        setup();
    else
        skeleton.drawOrder = order;
}

void EventTimeline::Apply(Skeleton& skeleton, float lastTime, float time, std::vector<Event>* fired,
                          float alpha, MixBlend blend, MixDirection direction) const {
    if (!fired || frames.empty()) return;
    int n = FrameCount();
    // With keys at 0, 0.5 and 1, a step from 0.8 to 0.2 fires the key at 1 and then the key at 0.
    // The recursive call has a time beyond any key, so it does not wrap again.
    if (lastTime > time) {
        // A loop wrapped: the events after lastTime to the end, then from 0.
        Apply(skeleton, lastTime, 3.4e38f, fired, alpha, blend, direction);
        // A value below zero lets a key at time 0 fire, since keys at lastTime itself count as
        // already fired.
        lastTime = -1;
    } else if (lastTime >= frames[n - 1]) {
        return;
    }
    if (time < frames[0]) return;
    int i = 0;
    if (lastTime >= frames[0]) {
        // The first key later than lastTime, which keeps a key from firing twice in consecutive
        // steps.
        i = Search(lastTime) + 1;
        // Keys at lastTime itself fired the last time.
        while (i > 0 && i < n && frames[i - 1] == frames[i] && frames[i] > lastTime)
            --i;
    }
    for (; i < n && time >= frames[i]; ++i)
        fired->push_back(events[i]);
}

bool Animation::HasTimeline(PropertyId id) const {
    for (const auto& t : timelines)
        if (t->Id() == id) return true;
    return false;
}

void Animation::Apply(Skeleton& skeleton, float lastTime, float time, bool loop, std::vector<Event>* events,
                      float alpha, MixBlend blend, MixDirection direction) const {
    // The duration test avoids fmod by zero, which would give NaN.
    if (loop && duration != 0) {
        time = std::fmod(time, duration);
        // A negative lastTime is kept, so keys at 0 still fire on the first step. With duration 2,
        // a step from 3.9 to 4.1 becomes 1.9 to 0.1, and lastTime being the larger is how
        // EventTimeline recognises the wrap.
        if (lastTime > 0) lastTime = std::fmod(lastTime, duration);
    }
    for (const auto& t : timelines)
        t->Apply(skeleton, lastTime, time, events, alpha, blend, direction);
}

} // namespace skel
