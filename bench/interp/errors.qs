// try/catch on error paths: records of a save file parsed field by field,
// where a bad field throws a struct describing it from a few calls down,
// and the loader catches, counts and goes on; one error in eight is a
// runtime error of the engine (a field read from undefined) rather than a
// thrown value.
function parse_field(value, index) {
    if (value < 0) {
        throw {code: 1, field: index, message: "negative"};
    }
    if (value % 97 == 0) {
        throw {code: 2, field: index, message: "reserved"};
    }
    return value * 2;
}

function parse_record(record, salt) {
    var sum = 0;
    for (var i = 0; i < 4; i++) {
        sum += parse_field(record[i] - salt, i);
    }
    if (sum % 13 == 0) {
        var missing = undefined;
        sum += missing.count;
    }
    return sum;
}

function load(record, salt, report) {
    try {
        return parse_record(record, salt);
    } catch (e) {
        if (is_struct(e) && variable_struct_exists(e, "code")) {
            report.thrown += e.code;
            report.fields += e.field;
        } else {
            report.runtime++;
        }
    }
    return -1;
}

function main() {
    var records = [];
    for (var i = 0; i < 64; i++) {
        records[i] = [(i * 31) % 200 + 3, (i * 17) % 150 + 5, (i * 11) % 190 + 7, (i * 7) % 170 + 2];
    }
    var report = {thrown: 0, fields: 0, runtime: 0};
    var good = 0;
    for (var round = 0; round < 2000; round++) {
        for (var r = 0; r < 64; r++) {
            var v = load(records[r], round % 9, report);
            if (v >= 0) {
                good += v;
            }
        }
    }
    return good * 1000 + report.thrown * 100 + report.fields * 10 + report.runtime;
}
//> 74062922299
