/*
 * Holds the table of time lines and the moment list inside each one. A moment is a time and an
 * entry word at the same position in two parallel vectors, so each edit must change both alike.
 * The table owns its time lines, and a time line owns the events among its entries. Loading first
 * empties the table, then fills it from the chunk's offsets; scripts later append to it or delete
 * from it. Indices are plain slot positions, and null slots are allowed throughout.
 */
#include "Motion/TimeLineMain.h"

#include "Core/RuntimeOptions.h"
#include "Objects/ObjectClass.h"

#include <cstdio>

namespace {

// The set lowest bit tells a script entry from a CEvent pointer, whose alignment leaves that bit
// clear. Script 5 becomes 11. Going through uint32_t keeps a negative index from being
// sign-extended into a wider word.
uintptr_t ScriptEntry(int32_t script) {
    return (static_cast<uintptr_t>(static_cast<uint32_t>(script)) << 1) | 1u;
}

} // namespace

// ---------------------------------------------------------------------------
// Moments.

CTimeLineMoments::~CTimeLineMoments() {
    Clear();
}

void CTimeLineMoments::Release(uintptr_t entry) {
    // Only an event pointer is owned: 0 is an emptied entry, and an odd word is a script index
    // that must never reach delete.
    if (entry != 0 && (entry & 1u) == 0) delete reinterpret_cast<CEvent*>(entry);
}

int32_t CTimeLineMoments::GetMomentTime(int32_t index) const {
    // The 0 for an index out of range is also a valid time, so callers that must tell them apart
    // check the index themselves.
    if (index < 0 || index >= GetMomentCount()) return 0;
    return m_times[static_cast<size_t>(index)];
}

uintptr_t CTimeLineMoments::GetEvent(int32_t index) const {
    if (index < 0 || index >= GetMomentCount()) return 0;
    return m_entries[static_cast<size_t>(index)];
}

int32_t CTimeLineMoments::FindMoment(int32_t time) const {
    for (size_t i = 0; i < m_times.size(); ++i)
        if (m_times[i] == time) return static_cast<int32_t>(i);
    return -1;
}

// Scans from the end, so the first hit is the nearest time only while the times ascend.
int32_t CTimeLineMoments::LastAtOrBefore(int32_t time) const {
    for (auto i = static_cast<int32_t>(m_times.size()) - 1; i >= 0; --i)
        if (m_times[static_cast<size_t>(i)] <= time) return i;
    return -1;
}

void CTimeLineMoments::AddMomentScript(int32_t time, int32_t script) {
    const int32_t k = LastAtOrBefore(time);
    if (k >= 0 && m_times[static_cast<size_t>(k)] == time) return;
    // Inserting just after the last earlier moment keeps the order: with times 10 and 20, adding
    // 15 finds k = 0 and inserts at 1. With no earlier moment k is -1 and the new one goes to the
    // front.
    m_times.insert(m_times.begin() + (k + 1), time);
    m_entries.insert(m_entries.begin() + (k + 1), ScriptEntry(script));
}

void CTimeLineMoments::SetMomentScript(int32_t time, int32_t script) {
    const int32_t k = LastAtOrBefore(time);
    if (k < 0 || m_times[static_cast<size_t>(k)] != time) return;
    uintptr_t& entry = m_entries[static_cast<size_t>(k)];
    // The old event must be deleted before its word is overwritten, which is the only pointer to
    // it here.
    Release(entry);
    entry = ScriptEntry(script);
}

void CTimeLineMoments::RemoveMoment(int32_t time) {
    if (m_times.empty()) return;
    // Starts at the last moment, so when all times are smaller the equality test below still has a
    // valid index and rejects it.
    auto k = static_cast<int32_t>(m_times.size()) - 1;
    for (size_t i = 0; i < m_times.size(); ++i)
        if (m_times[i] >= time) {
            k = static_cast<int32_t>(i);
            break;
        }
    if (m_times[static_cast<size_t>(k)] != time) return;
    Release(m_entries[static_cast<size_t>(k)]);
    // Removing 10 from times 10, 20, 30 leaves 20, 30, 30, with the entries moved the same way.
    for (size_t i = static_cast<size_t>(k); i + 1 < m_times.size(); ++i) {
        m_entries[i] = m_entries[i + 1];
        m_times[i] = m_times[i + 1];
    }
    // After the shift the last two entries hold the same word, or, if the last moment was removed,
    // the word just released. Zeroing it prevents a second delete of that event.
    m_entries.back() = 0;
}

void CTimeLineMoments::Clear() {
    for (const uintptr_t entry : m_entries)
        Release(entry);
    m_entries.clear();
    m_times.clear();
}

void CTimeLineMoments::AppendMoment(int32_t time, uintptr_t entry) {
    m_times.push_back(time);
    m_entries.push_back(entry);
}

// ---------------------------------------------------------------------------
// The table.

namespace {

std::vector<CTimeLineMoments*> g_timeLines;

class TimeLineTableServices final : public ITimeLineServices {
public:
    CTimeLine* Get(int32_t index) override { return TimeLine_GetMoments(index); }
};

} // namespace

// Also serves as the cleanup for shutdown and failed loads. Null slots need no test, as deleting
// null does nothing.
void TimeLine_Init() {
    for (CTimeLineMoments* timeline : g_timeLines)
        delete timeline;
    g_timeLines.clear();
    g_timeLines.shrink_to_fit();
}

void TimeLine_Shutdown() {
    TimeLine_Init();
}

int32_t TimeLine_New() {
    // The new slot always goes at the end, even when deletions left empty slots there: with three
    // slots and one deleted, the next index is 3.
    const auto index = static_cast<int32_t>(g_timeLines.size());
    auto* timeline = new CTimeLineMoments();
    char name[64];
    std::snprintf(name, sizeof name, "__newtimeline%d", index);
    timeline->m_name = name;
    g_timeLines.push_back(timeline);
    return index;
}

bool TimeLine_Delete(int32_t index) {
    if (!TimeLine_Exists(index)) return false;
    delete g_timeLines[static_cast<size_t>(index)];
    for (size_t i = static_cast<size_t>(index); i + 1 < g_timeLines.size(); ++i)
        g_timeLines[i] = g_timeLines[i + 1];
    // The shift left this pointer in two slots, or it is the one just deleted; clearing it leaves
    // each time line with a single owner.
    g_timeLines.back() = nullptr;
    return true;
}

CTimeLineMoments* TimeLine_GetMoments(int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(g_timeLines.size())) return nullptr;
    return g_timeLines[static_cast<size_t>(index)];
}

bool TimeLine_Exists(int32_t index) {
    return TimeLine_GetMoments(index) != nullptr;
}

const char* TimeLine_GetName(int32_t index) {
    const CTimeLineMoments* timeline = TimeLine_GetMoments(index);
    return timeline != nullptr ? timeline->GetName() : "<undefined>";
}

// Among equal names the lowest index wins.
int32_t TimeLine_FindByName(const char* name) {
    for (size_t i = 0; i < g_timeLines.size(); ++i)
        if (g_timeLines[i] != nullptr && g_timeLines[i]->m_name == name) return static_cast<int32_t>(i);
    return -1;
}

int32_t TimeLine_Count() {
    return static_cast<int32_t>(g_timeLines.size());
}

void TimeLine_CollectIds(std::vector<int32_t>* ids) {
    for (size_t i = 0; i < g_timeLines.size(); ++i)
        if (g_timeLines[i] != nullptr) ids->push_back(static_cast<int32_t>(i));
}

// For slots A, null, C, null this gives 2 live, highest index 2 and 4 slots. An empty table gives
// highest -1.
int32_t TimeLine_CountTable(int32_t* highestIndex, int32_t* slotCount) {
    int32_t live = 0;
    int32_t highest = -1;
    for (size_t i = 0; i < g_timeLines.size(); ++i) {
        if (g_timeLines[i] == nullptr) continue;
        ++live;
        highest = static_cast<int32_t>(i);
    }
    if (highestIndex != nullptr) *highestIndex = highest;
    if (slotCount != nullptr) *slotCount = static_cast<int32_t>(g_timeLines.size());
    return live;
}

// The body lists one block offset per slot. At each offset lie a name offset, a moment count, then
// 8 bytes per moment: its time and its event's offset.
bool TimeLine_Load(GameDataCursor& body, GameDataCursor& block, bool keepCode) {
    TimeLine_Init();
    if (body.Size() == 0) return true;
    std::vector<uint32_t> offsets;
    if (!gamefile::ReadCountedWords(body, "TMLN", &offsets)) return false;
    g_timeLines.assign(offsets.size(), nullptr);
    for (size_t i = 0; i < offsets.size(); ++i) {
        const uint64_t at = offsets[i];
        // A zero offset leaves the slot null, so later time lines keep their indices.
        if (at == 0) continue;
        auto* timeline = new CTimeLineMoments();
        // Entered into the table before its record is checked, so TimeLine_Init frees it on
        // failure.
        g_timeLines[i] = timeline;
        const char* name = block.Text(block.U32(at));
        const int32_t count = block.S32(at + 4);
        // The sign is tested before the count is widened, and the product is taken in 64 bits so
        // it cannot wrap. A count of 3 needs 24 bytes.
        if (!block.Ok() || count < 0 || !block.Has(at + 8, uint64_t(uint32_t(count)) * 8)) {
            TimeLine_Init();
            return gamefile::Malformed("TMLN", "time-line record past the file");
        }
        timeline->m_name = name != nullptr ? name : "";
        for (int32_t m = 0; m < count; ++m) {
            const uint64_t moment = at + 8 + uint64_t(uint32_t(m)) * 8;
            auto* event = new CEvent();
            const uint32_t record = block.U32(moment + 4);
            // A zero event offset is not an error: the moment keeps an event that was never
            // loaded.
            const bool loaded = record == 0 || event->Load(block, record, keepCode);
            // Appended even when loading failed, so that the time line owns the event and the
            // cleanup below deletes it.
            timeline->AppendMoment(block.S32(moment), reinterpret_cast<uintptr_t>(event));
            if (!loaded) {
                TimeLine_Init();
                return gamefile::Malformed("TMLN", "moment event past the file");
            }
        }
    }
    return true;
}

ITimeLineServices& GetTimeLineTableServices() {
    static TimeLineTableServices services;
    return services;
}

const ChunkRow kTimeLinesChunk{chunktag::kTMLN, nullptr, [](const GameFileLoad& load, GameDataCursor& body) {
                                   GameDataCursor block = load.Block();
                                   return TimeLine_Load(body, block, g_CompiledCode || load.facts.hasCode);
                               }};
