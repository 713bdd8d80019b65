// The time-line table: time lines read from the game data's time-line
// chunk and made by scripts, each a list of moments in time order whose
// entry is an event of the game data (owned) or a script reference (the
// script index shifted left by one with the lowest bit set). It serves the
// object area's time-line interface (Objects/TimeLine.h). Main thread
// only.
#pragma once

#include "GameData/GameFileChunk.h"
#include "Objects/TimeLine.h"

#include <cstdint>
#include <string>
#include <vector>

class CTimeLineMoments final : public CTimeLine {
public:
    CTimeLineMoments() = default;
    CTimeLineMoments(const CTimeLineMoments&) = delete;
    CTimeLineMoments& operator=(const CTimeLineMoments&) = delete;
    ~CTimeLineMoments() override;

    int32_t GetMomentCount() const override { return static_cast<int32_t>(m_times.size()); }
    int32_t GetMomentTime(int32_t index) const override;
    uintptr_t GetEvent(int32_t index) const override;
    const char* GetName() const override { return m_name.c_str(); }

    // The moment with exactly that time; -1 when none.
    int32_t FindMoment(int32_t time) const;
    // A new moment running the script, in time order; nothing when a moment
    // has that time.
    void AddMomentScript(int32_t time, int32_t script);
    // The moment with exactly that time runs the script instead (its event
    // is deleted); nothing without such a moment.
    void SetMomentScript(int32_t time, int32_t script);
    // Removes the moment with exactly that time: later moments move down,
    // the count stays, the last entry is emptied and keeps the last time.
    void RemoveMoment(int32_t time);
    // No moments; the events are deleted.
    void Clear();
    // Appends a moment (loading: times come in order); takes the event word.
    void AppendMoment(int32_t time, uintptr_t entry);

    std::string m_name;

private:
    // The last moment whose time is at or before time; -1 when none.
    int32_t LastAtOrBefore(int32_t time) const;
    static void Release(uintptr_t entry);

    std::vector<int32_t> m_times;
    std::vector<uintptr_t> m_entries;
};

void TimeLine_Init();
// A new empty time line named "__newtimeline<index>"; its index.
int32_t TimeLine_New();
// Deletes it; every later time line moves down one slot and the last slot
// is left empty (the slot count stays). False when the index names none.
bool TimeLine_Delete(int32_t index);
CTimeLineMoments* TimeLine_GetMoments(int32_t index);
bool TimeLine_Exists(int32_t index);
// "<undefined>" when the index names none.
const char* TimeLine_GetName(int32_t index);
int32_t TimeLine_FindByName(const char* name);
int32_t TimeLine_Count();
void TimeLine_CollectIds(std::vector<int32_t>* ids);
void TimeLine_Shutdown();
// Reads the time-line chunk body against the block; events get code
// objects when keepCode.
bool TimeLine_Load(GameDataCursor& body, GameDataCursor& block, bool keepCode);
ITimeLineServices& GetTimeLineTableServices();
// The live count for the resource report.
int32_t TimeLine_CountTable(int32_t* highestIndex, int32_t* slotCount);

extern const ChunkRow kTimeLinesChunk;
