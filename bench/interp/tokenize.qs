// Character scanning and tokenising: a script text of about 18,000
// characters split into numbers, names, strings and operators by reading
// it one character at a time with string_char_at and string_ord_at, as a
// console command parser or a dialogue markup reader does.
function is_digit(c) {
    return c >= 48 && c <= 57;
}

function is_letter(c) {
    return (c >= 65 && c <= 90) || (c >= 97 && c <= 122) || c == 95;
}

function tokenize(text, counts) {
    var n = string_length(text);
    var i = 1;
    var number_sum = 0;
    var name_hash = 0;
    while (i <= n) {
        var c = string_ord_at(text, i);
        if (c == 32 || c == 10 || c == 9) {
            i++;
        } else if (is_digit(c)) {
            var value = 0;
            while (i <= n && is_digit(string_ord_at(text, i))) {
                value = value * 10 + string_ord_at(text, i) - 48;
                i++;
            }
            number_sum += value;
            counts.numbers++;
        } else if (is_letter(c)) {
            var start = i;
            while (i <= n && (is_letter(string_ord_at(text, i)) || is_digit(string_ord_at(text, i)))) {
                i++;
            }
            var word = string_copy(text, start, i - start);
            name_hash = (name_hash * 31 + string_length(word) + string_ord_at(word, 1)) % 1000003;
            counts.names++;
        } else if (string_char_at(text, i) == "\"") {
            i++;
            while (i <= n && string_char_at(text, i) != "\"") {
                i++;
            }
            i++;
            counts.strings++;
        } else {
            counts.symbols++;
            i++;
        }
    }
    return number_sum + name_hash;
}

function main() {
    var pieces = ["x = x + 12;", "say(\"hello there\");", "if (hp < 30) flee();", "score += 250 * combo;",
                  "wait 45", "move_towards(target_x, target_y, 4);", "label_7:", "give(\"potion\", 3);"];
    var text = "";
    for (var i = 0; i < 720; i++) {
        text += pieces[i % 8] + "\n";
    }
    var counts = {numbers: 0, names: 0, strings: 0, symbols: 0};
    var total = 0;
    for (var pass = 0; pass < 10; pass++) {
        total += tokenize(text, counts);
    }
    return total * 100000 + counts.numbers * 1000 + counts.names + counts.strings * 10 + counts.symbols;
}
//> 605454454000
