// Words counted in a ds_map: a chat log split into words with
// string_split, each word lowered and counted under its text, the distinct
// words kept in a ds_list in order of first sight, then the counts read
// back through the list.
function main() {
    var lines = ["The quick brown fox jumps over the lazy dog", "A wizard's job is to vex chumps quickly in fog",
                 "Pack my box with five dozen liquor jugs", "How vexingly quick daft zebras jump",
                 "the five boxing wizards jump quickly", "Sphinx of black quartz judge my vow"];
    var counts = ds_map_create();
    var order = ds_list_create();
    var words_seen = 0;
    for (var round = 0; round < 8000; round++) {
        var line = lines[round % 6] + " " + lines[(round * 5 + 1) % 6];
        var words = string_split(line, " ");
        var n = array_length(words);
        for (var w = 0; w < n; w++) {
            var word = string_lower(words[w]) + string(round % 37);
            if (ds_map_exists(counts, word)) {
                ds_map_replace(counts, word, ds_map_find_value(counts, word) + 1);
            } else {
                ds_map_add(counts, word, 1);
                ds_list_add(order, word);
            }
            words_seen++;
        }
    }
    var checksum = 0;
    var size = ds_list_size(order);
    for (var i = 0; i < size; i++) {
        var word = ds_list_find_value(order, i);
        checksum = (checksum * 7 + ds_map_find_value(counts, word) * string_length(word)) % 1000000007;
    }
    ds_map_destroy(counts);
    ds_list_destroy(order);
    return checksum * 1000 + size + words_seen;
}
//> 308677448117
