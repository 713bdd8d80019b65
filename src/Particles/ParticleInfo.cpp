/*
 * Describes a particle system as nested structs written to a sink, either from a live system or
 * from the asset such systems are made from. Both entry points look up their record first and
 * return false before writing anything when there is none. They then hand the head values, an
 * emitter count and a callback to one shared writer, so both sources give the same layout. The
 * callback writes the emitters, and each emitter carries the full record of its particle type.
 */
#include "Particles/ParticleInfo.h"

#include "Particles/ParticleAssets.h"
#include "Particles/ParticleEngine.h"

namespace {

// The index goes out even when it names no live type; the struct then holds only "ind", so a
// reader must not count on the other fields.
void WriteType(ParticleInfoSink& out, int32_t index) {
    out.BeginStruct("parttype");
    out.Number("ind", index);
    if (const CParticleType* t = ParticleType_Get(index)) {
        out.Number("sprite", t->sprite);
        out.Number("frame", t->frame);
        out.Flag("animate", t->animate);
        out.Flag("stretch", t->stretch);
        out.Flag("random", t->random);
        out.Number("shape", t->shape);
        out.Number("size_xmin", t->sizeXMin);
        out.Number("size_xmax", t->sizeXMax);
        out.Number("size_ymin", t->sizeYMin);
        out.Number("size_ymax", t->sizeYMax);
        out.Number("size_xincr", t->sizeXIncr);
        out.Number("size_yincr", t->sizeYIncr);
        out.Number("size_xwiggle", t->sizeXWiggle);
        out.Number("size_ywiggle", t->sizeYWiggle);
        out.Number("xscale", t->xscale);
        out.Number("yscale", t->yscale);
        out.Number("life_min", t->lifeMin);
        out.Number("life_max", t->lifeMax);
        out.Number("death_type", t->deathType);
        out.Number("death_number", t->deathNumber);
        out.Number("step_type", t->stepType);
        out.Number("step_number", t->stepNumber);
        out.Number("speed_min", t->speedMin);
        out.Number("speed_max", t->speedMax);
        out.Number("speed_incr", t->speedIncr);
        out.Number("speed_wiggle", t->speedWiggle);
        out.Number("dir_min", t->dirMin);
        out.Number("dir_max", t->dirMax);
        out.Number("dir_incr", t->dirIncr);
        out.Number("dir_wiggle", t->dirWiggle);
        out.Number("grav_amount", t->gravAmount);
        out.Number("grav_dir", t->gravDir);
        out.Number("ang_min", t->angMin);
        out.Number("ang_max", t->angMax);
        out.Number("ang_incr", t->angIncr);
        out.Number("ang_wiggle", t->angWiggle);
        out.Flag("ang_relative", t->angRelative);
        // Only the first three of the six colour slots are written, whatever colourMode holds.
        out.Number("color1", t->colour[0]);
        out.Number("color2", t->colour[1]);
        out.Number("color3", t->colour[2]);
        out.Number("alpha1", t->alpha1);
        out.Number("alpha2", t->alpha2);
        out.Number("alpha3", t->alpha3);
        out.Flag("additive", t->additive);
    }
    out.EndStruct();
}

// The position is the emitter's place in the written list, which for a live system differs from
// its index there.
void WriteEmitter(ParticleInfoSink& out, int32_t position, const CParticleEmitter& e) {
    out.BeginStruct(nullptr);
    out.Number("ind", position);
    out.Text("name", e.name != nullptr ? e.name : "");
    out.Number("mode", e.mode);
    out.Number("number", e.number);
    out.Flag("relative", e.relative);
    out.Number("delay_min", e.delayMin);
    out.Number("delay_max", e.delayMax);
    out.Number("delay_unit", e.delayUnit);
    out.Number("interval_min", e.intervalMin);
    out.Number("interval_max", e.intervalMax);
    out.Number("interval_unit", e.intervalUnit);
    out.Number("xmin", e.xmin);
    out.Number("xmax", e.xmax);
    out.Number("ymin", e.ymin);
    out.Number("ymax", e.ymax);
    out.Number("distribution", e.distribution);
    out.Number("shape", e.shape);
    out.Flag("enabled", e.enabled);
    // The type is looked up in the live table and written in full each time, so two emitters
    // sharing a type each carry a copy.
    WriteType(out, e.type);
    out.EndStruct();
}

// The head of the struct, then its emitters: the number 0 when there are
// none, else the list of them in the order given.
template <typename EachEmitter>
void WriteInfo(ParticleInfoSink& out, const char* name, double x, double y, bool oldToNew, bool globalSpace,
               int32_t emitterCount, EachEmitter each) {
    out.BeginStruct(nullptr);
    out.Text("name", name != nullptr ? name : "");
    out.Number("xorigin", x);
    out.Number("yorigin", y);
    out.Flag("oldtonew", oldToNew);
    out.Flag("global_space", globalSpace);
    // The count only picks the form; the callback writes the entries. It must be 0 exactly when
    // the callback would write none.
    if (emitterCount == 0) {
        out.Number("emitters", 0);
    } else {
        out.BeginList("emitters");
        each();
        out.EndList();
    }
    out.EndStruct();
}

} // namespace

bool WriteParticleSystemInfo(ParticleInfoSink& sink, int32_t system) {
    const CParticleSystem* s = ParticleSystem_Get(system);
    if (s == nullptr) return false;
    // A null asset does not fail the call: the system is still described, with an empty name.
    const ParticleSystemAsset* asset = ParticleSystemAsset_Get(s->asset);
    const auto count = static_cast<int32_t>(s->emitters.size());
    WriteInfo(sink, asset != nullptr ? asset->name : nullptr, s->x, s->y, s->oldToNew, s->globalSpace, count,
              [&] {
                  // Runs from the last emitter to the first while the position counts up. With
                  // three emitters, index 2 is written as "ind" 0 and index 0 as "ind" 2, so count
                  // - 1 - ind gives the system's index back.
                  for (int32_t i = count - 1, position = 0; i >= 0; --i, ++position)
                      WriteEmitter(sink, position, s->emitters[static_cast<size_t>(i)]);
              });
    return true;
}

bool WriteParticleAssetInfo(ParticleInfoSink& sink, int32_t index) {
    const ParticleSystemAsset* asset = ParticleSystemAsset_Get(index);
    if (asset == nullptr) return false;
    // Counts only the templates that resolve, since the head must know whether a list follows
    // before any emitter is written.
    int32_t count = 0;
    for (int32_t k : asset->emitters)
        count += ParticleEmitterTemplate_Get(k) != nullptr ? 1 : 0;
    WriteInfo(sink, asset->name, asset->xorigin, asset->yorigin, asset->drawOrder == 0, asset->globalSpace,
              count, [&] {
                  // Advances only for templates that resolve, so "ind" has no gaps: if the second
                  // of three is gone, the others get 0 and 1. The asset's own order is kept, not
                  // reversed.
                  int32_t position = 0;
                  for (int32_t k : asset->emitters)
                      if (const ParticleEmitterTemplate* t = ParticleEmitterTemplate_Get(k))
                          WriteEmitter(sink, position++, t->emitter);
              });
    return true;
}
