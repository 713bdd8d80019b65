// ds_map and ds_list work: shops and player inventories kept in ds_maps of
// item name to count, a ds_list of the transactions of each day, and the
// day's list replayed to settle the stock.
function main() {
    var names = ["sword", "shield", "potion", "arrow", "bomb", "key", "map", "ring", "boots", "herb"];
    var stock = ds_map_create();
    var bag = ds_map_create();
    for (var i = 0; i < 10; i++) {
        ds_map_add(stock, names[i], 50 + i * 5);
        ds_map_add(bag, names[i], 0);
    }
    var log = ds_list_create();
    var gold = 5000000;
    var seed = 3;
    var failed = 0;
    for (var day = 0; day < 1500; day++) {
        ds_list_clear(log);
        for (var t = 0; t < 200; t++) {
            seed = seed * 16807 % 2147483647;
            var item = names[seed % 10];
            var amount = 1 + (seed >> 8) % 5;
            var buying = (seed >> 4) % 3 != 0;
            ds_list_add(log, item);
            ds_list_add(log, buying ? amount : -amount);
        }
        var n = ds_list_size(log);
        for (var k = 0; k < n; k += 2) {
            var item = ds_list_find_value(log, k);
            var amount = ds_list_find_value(log, k + 1);
            var have = ds_map_find_value(stock, item);
            var held = ds_map_find_value(bag, item);
            if (amount > 0 && have >= amount) {
                ds_map_replace(stock, item, have - amount);
                ds_map_replace(bag, item, held + amount);
                gold -= amount * 3;
            } else if (amount < 0 && held >= -amount) {
                ds_map_replace(stock, item, have - amount);
                ds_map_replace(bag, item, held + amount);
                gold -= amount * 2;
            } else {
                failed++;
            }
        }
        for (var i = 0; i < 10; i++) {
            var name = names[i];
            ds_map_replace(stock, name, ds_map_find_value(stock, name) + 2);
        }
    }
    var checksum = gold * 1000 + failed;
    for (var i = 0; i < 10; i++) {
        checksum = checksum * 3 + ds_map_find_value(stock, names[i]) + ds_map_find_value(bag, names[i]) * 7;
        checksum = checksum % 1000000007;
    }
    ds_map_destroy(stock);
    ds_map_destroy(bag);
    ds_list_destroy(log);
    return checksum;
}
//> 726456102
