// Characters read by position: string_char_at, string_ord_at and
// string_copy over UTF-8 text (two-, three- and four-byte characters)
// forwards, backwards, by jumps, past the end and after the text grew at
// its end, each answer checked against the same read of a fresh copy of
// the text; and over ASCII text, with positions before the start and past
// the end.
function fresh(text) {
    return string_copy(text, 1, string_length(text));
}

function check(text, i) {
    var copy = fresh(text);
    if (string_ord_at(text, i) != string_ord_at(copy, i)) {
        return 1;
    }
    if (string_char_at(text, i) != string_char_at(copy, i)) {
        return 1;
    }
    if (string_copy(text, i, 3) != string_copy(copy, i, 3)) {
        return 1;
    }
    return 0;
}

function main() {
    var text = "";
    for (var k = 0; k < 6; k++) {
        text += "a" + chr(233) + "b" + chr(8594) + "c" + chr(128512);
    }
    var n = string_length(text);
    var wrong = 0;
    var sum = 0;
    for (var i = 0; i <= n + 2; i++) {
        wrong += check(text, i);
        sum += string_ord_at(text, i);
    }
    show_debug_message(string(n) + " " + string(sum) + " " + string(wrong));
    for (var i = n + 1; i >= -1; i--) {
        wrong += check(text, i);
    }
    for (var i = 1; i < 200; i++) {
        wrong += check(text, (i * 17) % (n + 3));
    }
    show_debug_message(wrong);
    show_debug_message(string_char_at(text, n) == chr(128512));
    show_debug_message(string_ord_at(text, n + 1));
    text += chr(246) + "z";
    show_debug_message(string_ord_at(text, n + 1));
    show_debug_message(string_char_at(text, n + 2));
    for (var i = n - 3; i <= n + 3; i++) {
        wrong += check(text, i);
    }
    show_debug_message(wrong);
    var plain = "game over";
    show_debug_message(string_char_at(plain, 0) + string_char_at(plain, 6) + string_char_at(plain, 9));
    show_debug_message(string_ord_at(plain, -4));
    show_debug_message(string_ord_at(plain, 10));
    show_debug_message(string_char_at(plain, 10) == "");
    return string_copy(plain, 6, 10);
}
//> 36 825894 0
//> 0
//> 1
//> 0
//> 246
//> z
//> 0
//> gor
//> 103
//> 0
//> 1
//> over
