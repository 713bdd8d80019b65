#include "Run/Language.h"

#include "Run/GameFileChunkRows.h"

namespace {

LanguageTable g_table;

} // namespace

const LanguageTable& GetLanguageTable() {
    return g_table;
}

void LANG_Reset() {
    g_table = LanguageTable{};
}

const RunStateRow kLanguageRunState{"language", nullptr, &LANG_Reset};

namespace {

bool ReadLanguages(const GameFileLoad& load, GameDataCursor& body) {
    return LANG_LoadBlock(body.Data(), static_cast<uint32_t>(body.Size()), load.base, load.size);
}

} // namespace

const ChunkRow kLanguageChunk{chunktag::kLANG, nullptr, &ReadLanguages};

bool LANG_LoadBlock(uint8_t* body, uint32_t length, uint8_t* base, uint64_t baseSize) {
    LANG_Reset();
    GameDataCursor chunk(body, length);
    const int32_t languages = chunk.S32(4);
    const int32_t entries = chunk.S32(8);
    if (!chunk.Ok()) return gamefile::Malformed("LANG", "shorter than its header");
    // No languages or no entries is a valid, empty table: both counts stay 0, even if the chunk
    // gives one of them as positive.
    if (languages <= 0 || entries <= 0) {
        g_table.currentLanguage = -1;
        return true;
    }
    // The counts must fit the chunk: E names, then L records of E + 2 words.
    const uint64_t words = static_cast<uint64_t>(entries) +
                           static_cast<uint64_t>(languages) * (static_cast<uint64_t>(entries) + 2);
    if (!chunk.Has(12, words * 4)) return gamefile::Malformed("LANG", "records past the chunk");

    GameDataCursor block(base, baseSize);
    // Filled locally, so a failure further down drops it and leaves the shared table as the reset
    // made it.
    LanguageTable table;
    table.languageCount = languages;
    table.entryCount = entries;
    table.entryNames.resize(static_cast<size_t>(entries));
    for (int32_t e = 0; e < entries; ++e)
        table.entryNames[static_cast<size_t>(e)] = block.Text(chunk.U32(12 + 4 * static_cast<uint64_t>(e)));
    table.languages.resize(static_cast<size_t>(languages));
    const uint64_t recordWords = static_cast<uint64_t>(entries) + 2;
    for (int32_t i = 0; i < languages; ++i) {
        // With 3 entries a record is 5 words, so record 1 starts at 12 + 12 + 20 = 44 and its
        // strings at 52.
        const uint64_t at =
            12 + 4 * static_cast<uint64_t>(entries) + 4 * recordWords * static_cast<uint64_t>(i);
        LanguageRecord& record = table.languages[static_cast<size_t>(i)];
        record.name = block.Text(chunk.U32(at));
        record.region = block.Text(chunk.U32(at + 4));
        record.strings.resize(static_cast<size_t>(entries));
        for (int32_t e = 0; e < entries; ++e)
            record.strings[static_cast<size_t>(e)] =
                block.Text(chunk.U32(at + 8 + 4 * static_cast<uint64_t>(e)));
    }
    if (!chunk.Ok() || !block.Ok()) return gamefile::Malformed("LANG", "string outside the game data");
    table.currentLanguage = 0;
    g_table = std::move(table);
    return true;
}
