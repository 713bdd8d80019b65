// The order a map walks its keys in, through the built-ins: find-first/next
// after insertions, deletions and re-insertions of mixed key kinds at sizes
// from a few keys to several per bucket, with bucket counts of 1, 3, 256 and
// 1,000; the same order after a write and read; find-next of an absent key,
// of the last key and of keys deleted while walking; keys whose hashes
// collide. The expected sequences are fixed tables: the walk order is part
// of what scripts see, so any change to it must show here.
#include "DSFunctionsTestSupport.h"

#include "Core/Codec.h"
#include "Core/Operators.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace ds_functions_test;

// Two numbers and two strings whose key hashes are equal.
constexpr double kCollidingNumberA = 488399886738949.0;
// Both numbers are whole and below 2^53, so the casts of B to int64 in MixedKey and in the
// colliding-key test lose nothing, and the int64 form names the same key as the double. A value
// that did not convert exactly would turn these into two keys.
constexpr double kCollidingNumberB = 41932247766068.0;
constexpr const char* kCollidingStringA = "c225451337920";
constexpr const char* kCollidingStringB = "c307233513147";

// The fixture turns a walk into one string that can be compared with a table. MixedKey depends on
// nothing but i, so Filled can delete or set key i again by building it anew, without keeping the
// first RValue. Changing MixedKey, Label or the order of passes in Filled changes the expected
// strings in the tables below.
class DsMapOrderTest : public DsBuiltinsTest {
protected:
    // Key i of the mixed sequence: integral and fractional numbers, strings,
    // int64 and int32 values (some equal to number keys, so the same key),
    // the two bools, -0, the empty string and the colliding pairs (undefined
    // would end a walk: find-next gives undefined at the end).
    RValue* MixedKey(int i) {
        // The remainder by 7 picks the kind, so neighbouring indices differ in kind. Indices 0 to
        // 6 give r0, r-1.25, 's74, l12884901933, i-188, 't5 and b1 in the notation of Label.
        switch (i % 7) {
        case 0:
            return Real(i);
        case 1:
            // Mostly fractional, but whole where i is also a multiple of 4: i = 1 gives -1.25 and
            // i = 8 gives -10.
            return Real(i * -1.25);
        case 2:
            // 1009 is prime, so the products stay distinct for i below 1009, which covers the
            // largest row of 700. For example i = 2 gives s74 and i = 30 gives 1110 % 1009, so
            // s101.
            return Str(("s" + std::to_string(i * 37 % 1009)).c_str());
        case 3:
            // The factor is 2^32 + 15, so from i = 3 on these values do not fit 32 bits, and a key
            // cut to its low half would show up in the walk. i = 3 gives 12884901933.
            return Int64(static_cast<int64_t>(i) * 4294967311LL);
        case 4:
            // Negative up to i = 66. i = 67 gives 1, which is the same key as the true bool from i
            // = 6, so the tables show one entry, b1, for both.
            return Int32(i * 3 - 200);
        case 5:
            // The t prefix keeps these strings apart from the s strings, whatever number follows.
            return Str(("t" + std::to_string(i)).c_str());
        default:
            // Reached for i = 6, 13, 20 and so on; the cases repeat after 56 indices. Apart from
            // the bools and the tiny numbers the same key then comes back: i = 69 is -0 again, as
            // i = 13 was. These repeats make Filled overwrite, and delete through another index, a
            // key that is already there.
            switch (i / 7 % 8) {
            case 0:
                // True for i = 6 and 118, false for i = 62 and 174. False is the same key as the
                // number 0, and the kind set last is the one shown: the default row of 300 ends
                // with r0, the row of 700 with b0, because i = 510 comes after i = 0 in the pass
                // over every fifth key.
                return Bool(i / 7 % 16 == 0 ? 1 : 0);
            case 1:
                // Equal to 0 as a number but with other bits, hence another hash: the tables hold
                // r0 and r-0 as two entries.
                return Real(-0.0);
            case 2:
                // Label writes this key as a lone quote mark, which is why some walks contain or
                // end in a single '.
                return Str("");
            case 3:
                return Real(kCollidingNumberA);
            case 4:
                return Int64(static_cast<int64_t>(kCollidingNumberB));
            case 5:
                // The place of a colliding key depends on when it was last inserted. In the
                // default row of 300, string A is deleted through i = 153 and returns through i =
                // 265 in the pass over every fifth key, while B has already returned through i =
                // 48 in the pass over every sixth. So B walks before A there.
                return Str(kCollidingStringA);
            case 6:
                return Str(kCollidingStringB);
            default:
                // Far closer to 0 than the comparison precision, yet a key of its own because its
                // bits hash differently. i = 55 prints as r5.4999999999999996e-299.
                return Real(1e-300 * i);
            }
        }
    }

    // A key as text: its kind letter and value.
    static std::string Label(const RValue& key) {
        // Enough for the longest number text: %.17g needs about 24 characters and a 64-bit integer
        // 20, plus the kind letter. Strings do not pass through this buffer.
        char text[64];
        // The mask leaves the kind proper, so extra bits stored in the field do not send a key to
        // the default case.
        switch (key.kind & KIND_MASK) {
        case VALUE_REAL:
            // Seventeen significant digits tell any two different finite doubles apart, and the
            // sign of -0 is printed, so a key that came back with changed bits gives another
            // label.
            std::snprintf(text, sizeof(text), "r%.17g", key.val);
            return text;
        case VALUE_STRING:
            // One opening quote and no closing one. The strings used as keys contain no spaces, so
            // the space-separated walk can still be split without doubt.
            return "'" + std::string(RValueGetCString(&key));
        case VALUE_INT64:
            // The letters l, i and r keep equal values of different kinds apart, so the tables
            // also fix which kind the map has stored: l41932247766068 is not the text
            // r41932247766068.
            std::snprintf(text, sizeof(text), "l%lld", static_cast<long long>(key.v64));
            return text;
        case VALUE_INT32:
            std::snprintf(text, sizeof(text), "i%d", key.v32);
            return text;
        case VALUE_BOOL:
            // A bool keeps its value in the double field, so it is read from val and prints as b0
            // or b1.
            std::snprintf(text, sizeof(text), "b%g", key.val);
            return text;
        case VALUE_UNDEFINED:
            return "u";
        default:
            std::snprintf(text, sizeof(text), "?%u", key.kind);
            return text;
        }
    }

    // The keys find-first/next visit, space-separated.
    std::string Walk(RValue* map) {
        std::string walk;
        // The walk holds no position between steps: each returned key is handed back to find-next,
        // which has to look it up again. A key that came back altered would end the walk early or
        // send it elsewhere. If find-first gives undefined, the result is the empty string.
        for (RValue* key = Keep(Call("ds_map_find_first", {map})); !IsUndefined(*key);
             key = Keep(Call("ds_map_find_next", {map, key}))) {
            if (!walk.empty()) walk += ' ';
            walk += Label(*key);
        }
        return walk;
    }

    // n mixed keys set (value i), every third one deleted, every sixth one
    // set again, every fifth one set again with a new value, and the keys
    // 0..n/4 added (ds_map_add: no change for present keys).
    RValue* Filled(int buckets, int n) {
        // Zero stands for a map made without a bucket argument, so those rows also pin the default
        // bucket count.
        RValue* map = buckets > 0 ? Keep(Call("ds_map_create", {Real(buckets)})) : NewMap();
        // Where the sequence repeats a key, the later set replaces its value and stored kind, but
        // the entry keeps the place of its first insertion.
        for (int i = 0; i < n; ++i)
            Call("ds_map_set", {map, MixedKey(i), Real(i)});
        // Some of these deletes meet a key that is already gone, such as -0 through i = 69 and
        // again through i = 237 when n is 300; they must leave the map as it is.
        for (int i = 0; i < n; i += 3)
            Call("ds_map_delete", {map, MixedKey(i)});
        // These keys were just deleted, so they go to the end of their chains. In the one-bucket
        // row of 60 they form the run r0 b1 't12 i-146 and so on up to 't54, after all keys that
        // were not deleted.
        for (int i = 0; i < n; i += 6)
            Call("ds_map_set", {map, MixedKey(i), Real(-i)});
        // This mixes overwriting with inserting. With n = 60, keys 5 and 10 are still present and
        // keep their places, while 15 and 45 were deleted and not set again, so they are appended
        // as r-18.75 and l193273528995.
        for (int i = 0; i < n; i += 5)
            Call("ds_map_set", {map, MixedKey(i), Real(i * 2)});
        // The bound is inclusive, so even n = 1 runs once. With n = 60 it covers 0 to 15, of which
        // 3 and 9 are still absent; they become the last two entries of that row, l12884901933 and
        // 's333.
        for (int i = 0; i <= n / 4; ++i)
            Call("ds_map_add", {map, MixedKey(i), Real(i * 3)});
        return map;
    }
};

struct OrderRow {
    int buckets; // 0: the default
    // The n given to Filled, not the number of entries left. With 9, key 3 is deleted and not
    // brought back, so the walk has 8 labels.
    int keys;
    const char* walk;
};

// With one bucket the walk is plain insertion order, which makes that row the easiest to follow by
// hand. A bucket is chosen by the hash masked with the count minus one, so 3 buckets give the mask
// 2 and just two chains: the first runs from 's74 to r488399886738949, the second starts at
// r-1.25.
const OrderRow kOrderRows[] = {
    {0, 1, "r0"},
    {0, 9, "b1 r-1.25 r7 's74 r-10 r0 i-188 't5"},
    {0, 40,
     "b1 r-18.75 l163208757818 i-167 r-45 l133143986641 r-1.25 's851 r-36.25 't12 l73014444287"
     " l103079215464 r7 's74 l42949673110 i-125 's333 r-10 's360 't26 r0 r-27.5 l12884901933"
     " r14 r-0 l41932247766068 r35 i-146 i-188 's592 't5 't19 i-104 r28 ' 's101"},
    {0, 300,
     "l584115554296 l824633723712 r-71.25 r-106.25 r-53.75 's619 i211 's263 r-342.5 i253 't285"
     " r56 's441 's878 's549 b1 't264 r84 r-18.75 r-141.25 i694 r105 l163208757818 't82 's344"
     " 's522 i526 r126 l403726927234 't138 i295 i-167 r-45 i190 i631 i379 't222 r196 r-272.5"
     " l133143986641 r-62.5 i463 't61 's959 r280 r-1.25 's851 's468 i-83 l1125281435482"
     " l313532613703 l193273528995 't40 l614180325473 r-307.5 's85 r-115 's932"
     " r5.4999999999999996e-299 r-36.25 l764504181358 l1215475749013 't96 r-150 r175 r161"
     " 's781 r42 't215 't33 l704374639004 't124 i568 's862 r63 's182 l523986011942 r245"
     " l674309867827 r77 i274 i64 r294 't12 l1005022350774 l73014444287 r-167.5 r-298.75 's603"
     " l103079215464 i358 i589 i106 l974957579597 r-97.5 r7 't145 i442 's905 r112"
     " l1035087121951 r119 r140 r259 r287 't54 't166 r-88.75 r-325 't299 's74 r182 i652 't103"
     " l433791698411 l1185410977836 r2.2300000000000003e-298 't257 l42949673110 r-132.5 i22"
     " i316 r-368.75 r-80 't75 l1065151893128 r-202.5 's290 'c307233513147 'c225451337920"
     " 't187 l854698494889 't278 i-125 's333 't236 r-10 's4 't194 's360 't131 l343597384880"
     " 's754 't26 't68 r217 r49 r-316.25 r266 's673 't110 l1095216664305 't89 r70 r-211.25 r91"
     " 's209 r0 't47 r-351.25 l794568952535 r-27.5 l884763266066 r-193.75 r154 's155 i148"
     " l12884901933 r-185 i-41 r14 's835 's387 r238 't173 r224 l283467842526 't229 r21 r-290"
     " l253403071349 r-0 't152 i400 't208 l944892808420 r-281.25 i484 r1.67e-298 l493921240765"
     " l41932247766068 r488399886738949 r133 r35 i-146 i337 i-188 's236 r203 r-158.75 r-220"
     " 's58 't250 l1245540520190 i505 's592 l223338300172 't5 i-20 's808 l644245096650 r-360"
     " i85 't271 't180 's128 r98 't19 's700 r-237.5 l1155346206659 i127 's646 r-263.75 r168"
     " 's317 r210 i-62 's986 't292 i232 r-255 r252 l463856469588 r-246.25 i-104 r28 's727 i610"
     " 's101 '"},
    {0, 700,
     "l584115554296 l2778843850217 r3.9099999999999997e-298 't488 l2568390451978 l824633723712"
     " r-71.25 r147 r329 i169 't565 r-482.5 r-106.25 i1324 r672 l2899102934925 r-53.75 's619"
     " r-473.75 l1696512087845 r-718.75 't446 's657 i211 't383 's711 's263 r-342.5 r469 't614"
     " 's177 i253 's139 l2628519994332 't285 r56 's441 l2418066596093 't544 i1261 's878 r322"
     " 't362 's549 r350 l2327872282562 b1 't264 's970 r-850 r84 i862 i1744 r-18.75 r-141.25"
     " i694 i1597 r105 l163208757818 't635 't82 's344 's522 r-570 i526 r126 't467 r490 's587"
     " l2808908621394 't502 r679 l403726927234 't138 't404 r-622.5 i295 l1786706401376"
     " l2237677969031 's382 r315 i-167 't656 r-45 i190 i631 l2508260909624 's409 i379 't222"
     " r196 r-272.5 i1135 's204 's695 l133143986641 r-62.5 i463 't341 's150 r-123.75 r-578.75"
     " r532 i1618 't61 l2057289341969 i1471 't698 's630 r-552.5 's959 r280 't586"
     " l2838973392571 't677 l2448131367270 't159 r-1.25 't117 's560 't523 's851 's468 r-421.25"
     " r364 't425 i1198 i-83 l1846835943730 r-666.25 l1125281435482 l313532613703"
     " l193273528995 't40 l614180325473 r-508.75 's997 r-587.5 r-307.5 r-832.5 's85 't320"
     " l1876900714907 r-115 's932 r-823.75 r5.4999999999999996e-299 l2027224570792 r-36.25"
     " l764504181358 l1215475749013 r301 i1450 't96 r-150 r175 l1425929147252 r-613.75"
     " l2117418884323 't684 r161 's781 't313 r-780 l1937030257261 r-762.5 r42 't215 't33"
     " l704374639004 't418 l2598455223155 l1516123460783 's889 't124 i568 's862 't376"
     " l2688649536686 r63 's182 l523986011942 r616 r245 r497 l674309867827 r77 i274 i1366"
     " 's123 i64 i757 i1723 r294 r-526.25 't12 l1005022350774 l1997159799615 l73014444287"
     " 't397 r-167.5 't600 r-298.75 's603 's371 l103079215464 i358 i589 r378 r686 i106 's668"
     " l974957579597 i925 l2297807511385 r-97.5 l734439410181 r7 't145 i442 l1335734833721"
     " r3.3499999999999999e-298 i1072 't439 r462 i1387 's905 r112 l1035087121951 r119 r-377.5"
     " r140 r259 r287 r-412.5 l1606317774314 't54 't166 i988 r-88.75 r-325 't299 't334 i820"
     " 's74 's231 r623 r182 i1513 r-631.25 i652 r-640 't103 r427 l433791698411 i1492 i1849"
     " r-403.75 l1185410977836 l1576253003137 r2.2300000000000003e-298 't257 's943"
     " l1906965486084 l42949673110 r-132.5 i22 i316 r-368.75 r-447.5 't355 r553 i1576 's15"
     " 's722 l2959232477279 r-80 't75 l1065151893128 r392 r-202.5 't516 's290 'c307233513147"
     " i1870 'c225451337920 r-561.25 't187 l854698494889 r-710 't558 't278 's398 r546 i-125"
     " 't642 r6.1499999999999998e-298 's641 l1726576859022 's333 't236 r-10 's4 't194 r-456.25"
     " 's506 's360 i904 't131 i1345 i1660 l343597384880 's754 r595 r385 't348 't26 r413 't68"
     " r217 't691 i736 r49 't306 r560 l2869038163748 r-657.5 's954 r6.7100000000000001e-298"
     " r-316.25 's425 r266 's673 't110 's301 l1095216664305 't89 r-683.75"
     " r5.5900000000000004e-298 't670 r70 r-211.25 's42 r91 's209 r-692.5 r637 b0 's247 r581"
     " l2748779079040 't47 r-351.25 r406 's69 i1408 's873 l794568952535 r1.11e-298 r-27.5"
     " l884763266066 r630 r-727.5 i1282 l2087354113146 r-193.75 r-797.5 r154 's155 i148 's916"
     " 't481 l12884901933 r-185 i-41 r371 r14 't509 r644 's835 's387 r238 r455 't173 r224"
     " l283467842526 't229 i1555 r21 r665 r-290 's220 r-867.5 l2267742740208 l253403071349"
     " i1534 's614 i1891 r336 l1666447316668 r-0 r5.0300000000000002e-298 's328 r-788.75"
     " r-543.75 't152 i400 r658 i1009 r420 't208 i1219 l944892808420 't460 r-281.25 's792"
     " 's463 i484 r1.67e-298 i841 r504 r-176.25 l493921240765 l41932247766068 r488399886738949"
     " r133 i1639 r35 i715 r-771.25 i-146 l1365799604898 l373662156057 r-736.25 i337 r-535"
     " r539 i1114 i-188 's236 i43 l554050783119 's96 r203 r-395 l2388001824916 r-158.75 r-220"
     " l1546188231960 's490 's58 't250 l1245540520190 's533 r-815 's355 i883 i505 't530 i1786"
     " 's592 l223338300172 't5 l2147483655500 l2207613197854 i-20 's765 r-745 i1030 's808"
     " 't432 l1395864376075 l1967095028438 l644245096650 r525 l1486058689606 r-360 i85 's846"
     " l2478196138447 't271 't180 's128 r98 's166 r-806.25 's414 't19 's700 r434 r-237.5"
     " l1155346206659 r574 l2658584765509 l2989297248456 i127 r518 's646 i1702 r-500 't551"
     " i1828 r-675 's479 r-263.75 r168 's317 r343 't628 't474 't572 r-517.5 l1305670062544"
     " l1756641630199 i967 's452 r210 i-62 's986 't292 i232 r-465 i1156 r-255 r252 r511 r588"
     " i946 's927 i1093 r-841.25 r308 i778 't649 l463856469588 't607 r-246.25 r-605 't390"
     " i-104 r28 r-430 's727 i1765 r448 l2929167706102 's684 r476 't495 i610 't593 r602 's101"
     " ' i1240"},
    {1, 60,
     "r-1.25 's74 i-188 't5 r7 r-10 l42949673110 i-167 r-0 r14 's592 l73014444287 't19 '"
     " r-27.5 's851 i-125 't26 r28 r-36.25 l133143986641 i-104 l41932247766068 r35 's360"
     " l163208757818 't40 'c225451337920 r-53.75 's619 i-62 't47 r49 r-62.5 l223338300172 i-41"
     " r5.4999999999999996e-299 r56 's128 l253403071349 r0 b1 't12 i-146 l103079215464 's101"
     " r-45 r42 'c307233513147 't54 r-18.75 l193273528995 l12884901933 's333"},
    {3, 120,
     "'s74 't5 r-10 l42949673110 i-167 r14 's592 l73014444287 's851 i-125 't26 r28 r-36.25"
     " l133143986641 i-104 's360 l163208757818 'c225451337920 r-53.75 's619 i-62 't47 r-62.5"
     " l223338300172 r5.4999999999999996e-299 's128 's387 r-88.75 l313532613703 r77 r-106.25"
     " r91 l403726927234 's673 r-132.5 i127 't110 r-141.25 l493921240765 r-45 'c307233513147"
     " i-20 l283467842526 's646 l41932247766068 i106 l463856469588 's182 l193273528995 r105"
     " l12884901933 r21 r488399886738949 r-1.25 i-188 r7 't19 ' r-27.5 r35 't40 r49 i-41 r56"
     " l253403071349 't61 r-80 't68 r70 i22 's905 l343597384880 't82 's155 i64 't89 r-115 i85"
     " r98 l433791698411 't103 's932 r112 i148 r119 r0 b1 't12 i-146 l103079215464 's101 r42"
     " 't54 r-97.5 r84 't96 r-18.75 't75 's333 r-0"},
    {1000, 300,
     "r-141.25 l163208757818 b1 r84 r-18.75 l403726927234 r-307.5 l133143986641 r-62.5 i463"
     " 's85 i-167 i-83 i379 i64 r7 't124 i442 't12 l73014444287 's781 l103079215464 i358 r119"
     " r140 r-202.5 't54 i22 't166 r-368.75 r-325 's74 's333 't47 r-351.25 's209 r0"
     " l343597384880 r154 't208 l944892808420 i484 r1.67e-298 's592 't180 's128 r35 't250"
     " l1155346206659 l1245540520190 's646 l644245096650 i-188 i505 r28 's986 i232 's441"
     " l584115554296 r105 r-53.75 's619 l824633723712 i211 's522 i526 r-342.5 r56"
     " l1125281435482 l313532613703 't138 't40 's851 r-45 's932 i631 r-36.25 l974957579597"
     " r294 r-150 r63 r161 's182 r-298.75 's603 't215 i589 l1065151893128 r259 l42949673110"
     " r-132.5 i316 't187 l854698494889 r-88.75 r2.2300000000000003e-298 't257 't194 r266"
     " 's360 r217 r91 't131 l253403071349 's387 't173 r224 l283467842526 r-185 l223338300172"
     " l41932247766068 r488399886738949 't5 i-20 r98 't19 r-237.5 's808 i85 's727 i-62 r-255"
     " r252 i610 's263 't285 r280 r-1.25 i295 l614180325473 r-115 i190"
     " r5.4999999999999996e-299 l674309867827 r77 l764504181358 r-97.5 't96 l1005022350774"
     " r175 i568 r42 r245 't33 r287 't278 i-125 l1185410977836 r-80 't75 't236 l1095216664305"
     " 't89 r70 r-27.5 's754 r-316.25 r14 's835 's155 r238 r-281.25 l12884901933 't229 r203"
     " 't271 r-158.75 's700 i-146 's58 i127 's236 r-263.75 't292 r168 's317 l463856469588"
     " 's101 r-106.25 i694 't82 's344 's878 r-71.25 's549 r126 i253 't264 's959 r196 r-272.5"
     " l193273528995 't61 's468 't222 l704374639004 i106 i274 l1215475749013 't145 's862"
     " r-167.5 's905 r112 l523986011942 l1035087121951 's290 i652 'c307233513147"
     " 'c225451337920 't103 l433791698411 't299 r182 r-10 's4 't26 's673 't110 't68 r49"
     " r-211.25 l794568952535 l884763266066 r21 't152 r-193.75 i400 r-290 i148 r-0 i-41"
     " l493921240765 r133 r-220 i337 r-360 i-104 r210 r-246.25 '"},
};

// Ties the passes of Filled to the fixed text, row by row. A mismatch can come from the hash, the
// bucket choice, the place of a new entry in its chain or the kind kept for an overwritten key,
// since the label shows them all.
TEST_F(DsMapOrderTest, FindFirstAndNextWalkBucketsInInsertionOrder) {
    for (const OrderRow& row : kOrderRows) {
        // The walks run to hundreds of labels, so the trace names the row that failed.
        SCOPED_TRACE(std::to_string(row.buckets) + " buckets, " + std::to_string(row.keys) + " keys");
        RValue* map = Filled(row.buckets, row.keys);
        const std::string walk = Walk(map);
        EXPECT_EQ(walk, row.walk);
        Call("ds_map_destroy", {map});
    }
}

// In a map with the same bucket count the order survives if the keys of each chain are added back
// in their old relative order. The labels carry the kind letter, so an int64 or a bool that came
// back as a plain number would fail here too.
TEST_F(DsMapOrderTest, AMapReadBackFromItsTextWalksInTheSameOrder) {
    for (const OrderRow& row : kOrderRows) {
        // The copy is made with the default bucket count, so a row with another count would walk
        // differently after the read even if nothing was lost.
        if (row.buckets != 0) continue;
        SCOPED_TRACE(std::to_string(row.keys) + " keys");
        RValue* map = Filled(0, row.keys);
        RValue* text = Keep(Call("ds_map_write", {map}));
        RValue* copy = NewMap();
        Call("ds_map_read", {copy, text});
        EXPECT_EQ(Walk(copy), row.walk);
        // The table has already checked the copy; this also shows that writing left the source map
        // in its order.
        EXPECT_EQ(Walk(copy), Walk(map));
    }
}

// The keys visited while a walk deletes on every third visit, then " | " and
// the walk of what is left.
enum class DeleteDuringWalk {
    NextBeforeStepping,    // the key after the current one is deleted, then the walk steps
    CurrentBeforeStepping, // the current key is deleted, then stepped from (absent: the walk ends)
    CurrentAfterStepping,  // the walk steps, then the key it left is deleted
};

// One way of deleting and the text it must give, with the two halves joined as the test builds
// them.
struct DeletingWalkRow {
    DeleteDuringWalk mode;
    const char* walk;
};

TEST_F(DsMapOrderTest, DeletingWhileWalking) {
    // In the first row both halves are equal: a deleted successor is not visited, and each visited
    // key stays. In the second the walk stops after one label, and the rest of the map follows the
    // bar. In the third all keys are visited and those at visits 0, 3, 6 and so on are gone
    // afterwards: l584115554296, r-106.25 and i211 are the first three missing.
    const DeletingWalkRow rows[] = {
        {DeleteDuringWalk::NextBeforeStepping,
         "l584115554296 r-71.25 r-106.25 r-53.75 i211 's263 r-342.5 't285 r56 's441 's549 b1 't264"
         " r-18.75 r-141.25 i694 l163208757818 't82 's344 i526 r126 l403726927234 i295 i-167 r-45"
         " i631 i379 't222 r-272.5 l133143986641 r-62.5 't61 's959 r280 's851 's468 i-83"
         " l313532613703 l193273528995 't40 r-307.5 's85 r-115 r5.4999999999999996e-299 r-36.25"
         " l764504181358 't96 r-150 r175 's781 r42 't215 l704374639004 't124 i568 r63 's182"
         " l523986011942 l674309867827 r77 i274 r294 't12 l1005022350774 r-167.5 r-298.75 's603"
         " i358 i589 i106 r-97.5 r7 't145 's905 r112 l1035087121951 r140 r259 r287 't166 r-88.75"
         " r-325 's74 r182 i652 l433791698411 l1185410977836 r2.2300000000000003e-298 l42949673110"
         " r-132.5 i22 r-368.75 r-80 't75 r-202.5 's290 'c307233513147 't187 l854698494889 't278"
         " 's333 't236 r-10 't194 's360 't131 's754 't26 't68 r49 r-316.25 r266 't110"
         " l1095216664305 't89 r-211.25 r91 's209 't47 r-351.25 l794568952535 l884763266066"
         " r-193.75 r154 i148 l12884901933 r-185 r14 's835 's387 't173 r224 l283467842526 r21"
         " r-290 l253403071349 't152 i400 't208 r-281.25 i484 r1.67e-298 l41932247766068"
         " r488399886738949 r133 i-146 i337 i-188 r203 r-158.75 r-220 't250 l1245540520190 i505"
         " l223338300172 't5 i-20 l644245096650 r-360 i85 't180 's128 r98 's700 r-237.5"
         " l1155346206659 's646 r-263.75 r168 r210 i-62 's986 i232 r-255 r252 r-246.25 i-104 r28"
         " i610 's101 ' | l584115554296 r-71.25 r-106.25 r-53.75 i211 's263 r-342.5 't285 r56"
         " 's441 's549 b1 't264 r-18.75 r-141.25 i694 l163208757818 't82 's344 i526 r126"
         " l403726927234 i295 i-167 r-45 i631 i379 't222 r-272.5 l133143986641 r-62.5 't61 's959"
         " r280 's851 's468 i-83 l313532613703 l193273528995 't40 r-307.5 's85 r-115"
         " r5.4999999999999996e-299 r-36.25 l764504181358 't96 r-150 r175 's781 r42 't215"
         " l704374639004 't124 i568 r63 's182 l523986011942 l674309867827 r77 i274 r294 't12"
         " l1005022350774 r-167.5 r-298.75 's603 i358 i589 i106 r-97.5 r7 't145 's905 r112"
         " l1035087121951 r140 r259 r287 't166 r-88.75 r-325 's74 r182 i652 l433791698411"
         " l1185410977836 r2.2300000000000003e-298 l42949673110 r-132.5 i22 r-368.75 r-80 't75"
         " r-202.5 's290 'c307233513147 't187 l854698494889 't278 's333 't236 r-10 't194 's360"
         " 't131 's754 't26 't68 r49 r-316.25 r266 't110 l1095216664305 't89 r-211.25 r91 's209"
         " 't47 r-351.25 l794568952535 l884763266066 r-193.75 r154 i148 l12884901933 r-185 r14"
         " 's835 's387 't173 r224 l283467842526 r21 r-290 l253403071349 't152 i400 't208 r-281.25"
         " i484 r1.67e-298 l41932247766068 r488399886738949 r133 i-146 i337 i-188 r203 r-158.75"
         " r-220 't250 l1245540520190 i505 l223338300172 't5 i-20 l644245096650 r-360 i85 't180"
         " 's128 r98 's700 r-237.5 l1155346206659 's646 r-263.75 r168 r210 i-62 's986 i232 r-255"
         " r252 r-246.25 i-104 r28 i610 's101 '"},
        {DeleteDuringWalk::CurrentBeforeStepping,
         "l584115554296 | l824633723712 r-71.25 r-106.25 r-53.75 's619 i211 's263 r-342.5 i253"
         " 't285 r56 's441 's878 's549 b1 't264 r84 r-18.75 r-141.25 i694 r105 l163208757818 't82"
         " 's344 's522 i526 r126 l403726927234 't138 i295 i-167 r-45 i190 i631 i379 't222 r196"
         " r-272.5 l133143986641 r-62.5 i463 't61 's959 r280 r-1.25 's851 's468 i-83"
         " l1125281435482 l313532613703 l193273528995 't40 l614180325473 r-307.5 's85 r-115 's932"
         " r5.4999999999999996e-299 r-36.25 l764504181358 l1215475749013 't96 r-150 r175 r161"
         " 's781 r42 't215 't33 l704374639004 't124 i568 's862 r63 's182 l523986011942 r245"
         " l674309867827 r77 i274 i64 r294 't12 l1005022350774 l73014444287 r-167.5 r-298.75 's603"
         " l103079215464 i358 i589 i106 l974957579597 r-97.5 r7 't145 i442 's905 r112"
         " l1035087121951 r119 r140 r259 r287 't54 't166 r-88.75 r-325 't299 's74 r182 i652 't103"
         " l433791698411 l1185410977836 r2.2300000000000003e-298 't257 l42949673110 r-132.5 i22"
         " i316 r-368.75 r-80 't75 l1065151893128 r-202.5 's290 'c307233513147 'c225451337920"
         " 't187 l854698494889 't278 i-125 's333 't236 r-10 's4 't194 's360 't131 l343597384880"
         " 's754 't26 't68 r217 r49 r-316.25 r266 's673 't110 l1095216664305 't89 r70 r-211.25 r91"
         " 's209 r0 't47 r-351.25 l794568952535 r-27.5 l884763266066 r-193.75 r154 's155 i148"
         " l12884901933 r-185 i-41 r14 's835 's387 r238 't173 r224 l283467842526 't229 r21 r-290"
         " l253403071349 r-0 't152 i400 't208 l944892808420 r-281.25 i484 r1.67e-298 l493921240765"
         " l41932247766068 r488399886738949 r133 r35 i-146 i337 i-188 's236 r203 r-158.75 r-220"
         " 's58 't250 l1245540520190 i505 's592 l223338300172 't5 i-20 's808 l644245096650 r-360"
         " i85 't271 't180 's128 r98 't19 's700 r-237.5 l1155346206659 i127 's646 r-263.75 r168"
         " 's317 r210 i-62 's986 't292 i232 r-255 r252 l463856469588 r-246.25 i-104 r28 's727 i610"
         " 's101 '"},
        {DeleteDuringWalk::CurrentAfterStepping,
         "l584115554296 l824633723712 r-71.25 r-106.25 r-53.75 's619 i211 's263 r-342.5 i253 't285"
         " r56 's441 's878 's549 b1 't264 r84 r-18.75 r-141.25 i694 r105 l163208757818 't82 's344"
         " 's522 i526 r126 l403726927234 't138 i295 i-167 r-45 i190 i631 i379 't222 r196 r-272.5"
         " l133143986641 r-62.5 i463 't61 's959 r280 r-1.25 's851 's468 i-83 l1125281435482"
         " l313532613703 l193273528995 't40 l614180325473 r-307.5 's85 r-115 's932"
         " r5.4999999999999996e-299 r-36.25 l764504181358 l1215475749013 't96 r-150 r175 r161"
         " 's781 r42 't215 't33 l704374639004 't124 i568 's862 r63 's182 l523986011942 r245"
         " l674309867827 r77 i274 i64 r294 't12 l1005022350774 l73014444287 r-167.5 r-298.75 's603"
         " l103079215464 i358 i589 i106 l974957579597 r-97.5 r7 't145 i442 's905 r112"
         " l1035087121951 r119 r140 r259 r287 't54 't166 r-88.75 r-325 't299 's74 r182 i652 't103"
         " l433791698411 l1185410977836 r2.2300000000000003e-298 't257 l42949673110 r-132.5 i22"
         " i316 r-368.75 r-80 't75 l1065151893128 r-202.5 's290 'c307233513147 'c225451337920"
         " 't187 l854698494889 't278 i-125 's333 't236 r-10 's4 't194 's360 't131 l343597384880"
         " 's754 't26 't68 r217 r49 r-316.25 r266 's673 't110 l1095216664305 't89 r70 r-211.25 r91"
         " 's209 r0 't47 r-351.25 l794568952535 r-27.5 l884763266066 r-193.75 r154 's155 i148"
         " l12884901933 r-185 i-41 r14 's835 's387 r238 't173 r224 l283467842526 't229 r21 r-290"
         " l253403071349 r-0 't152 i400 't208 l944892808420 r-281.25 i484 r1.67e-298 l493921240765"
         " l41932247766068 r488399886738949 r133 r35 i-146 i337 i-188 's236 r203 r-158.75 r-220"
         " 's58 't250 l1245540520190 i505 's592 l223338300172 't5 i-20 's808 l644245096650 r-360"
         " i85 't271 't180 's128 r98 't19 's700 r-237.5 l1155346206659 i127 's646 r-263.75 r168"
         " 's317 r210 i-62 's986 't292 i232 r-255 r252 l463856469588 r-246.25 i-104 r28 's727 i610"
         " 's101 ' | l824633723712 r-71.25 r-53.75 's619 's263 r-342.5 't285 r56 's878 's549 't264"
         " r84 r-141.25 i694 l163208757818 't82 's522 i526 l403726927234 't138 i-167 r-45 i631"
         " i379 r196 r-272.5 r-62.5 i463 's959 r280 's851 's468 l1125281435482 l313532613703 't40"
         " l614180325473 's85 r-115 r5.4999999999999996e-299 r-36.25 l1215475749013 't96 r175 r161"
         " r42 't215 l704374639004 't124 's862 r63 l523986011942 r245 r77 i274 r294 't12"
         " l73014444287 r-167.5 's603 l103079215464 i589 i106 r-97.5 r7 i442 's905 l1035087121951"
         " r119 r259 r287 't166 r-88.75 't299 's74 i652 't103 l1185410977836"
         " r2.2300000000000003e-298 l42949673110 r-132.5 i316 r-368.75 't75 l1065151893128 's290"
         " 'c307233513147 't187 l854698494889 i-125 's333 r-10 's4 's360 't131 's754 't26 r217 r49"
         " r266 's673 l1095216664305 't89 r-211.25 r91 r0 't47 l794568952535 r-27.5 r-193.75 r154"
         " i148 l12884901933 i-41 r14 's387 r238 r224 l283467842526 r21 r-290 r-0 't152 't208"
         " l944892808420 i484 r1.67e-298 l41932247766068 r488399886738949 r35 i-146 i-188 's236"
         " r-158.75 r-220 't250 l1245540520190 's592 l223338300172 i-20 's808 r-360 i85 't180"
         " 's128 't19 's700 l1155346206659 i127 r-263.75 r168 r210 i-62 't292 i232 r252"
         " l463856469588 i-104 r28 i610 's101"},
    };
    // Each mode starts from a newly filled map, because the deletions of the mode before would
    // change the walk.
    for (const DeletingWalkRow& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.mode));
        RValue* map = Filled(0, 300);
        std::string walk;
        int visit = 0;
        // The counter goes up after the whole body, so the checks before and after the step see
        // the same visit number, and visit 0 already deletes.
        for (RValue* key = Keep(Call("ds_map_find_first", {map})); !IsUndefined(*key); ++visit) {
            if (!walk.empty()) walk += ' ';
            walk += Label(*key);
            // The step below overwrites key, and the last mode still needs the key it left.
            RValue* current = key;
            if (visit % 3 == 0 && row.mode == DeleteDuringWalk::NextBeforeStepping) {
                // Asks for the successor before removing it; the step further down asks again from
                // the same key and must then give the one after it.
                RValue* next = Keep(Call("ds_map_find_next", {map, key}));
                // At the last key there is no successor, and undefined must not be passed on as a
                // key to delete.
                if (!IsUndefined(*next)) Call("ds_map_delete", {map, next});
            }
            if (visit % 3 == 0 && row.mode == DeleteDuringWalk::CurrentBeforeStepping)
                Call("ds_map_delete", {map, current});
            // Steps from the key itself, not from a saved position. When the current key has just
            // been deleted, this lookup finds nothing, gives undefined and ends the loop.
            key = Keep(Call("ds_map_find_next", {map, current}));
            if (visit % 3 == 0 && row.mode == DeleteDuringWalk::CurrentAfterStepping)
                Call("ds_map_delete", {map, current});
        }
        // The second walk starts afresh and shows that the chains are still linked correctly after
        // the deletions, and that just the intended keys are gone.
        walk += " | " + Walk(map);
        EXPECT_EQ(walk, row.walk);
    }
}

TEST_F(DsMapOrderTest, FindNextOfAbsentLastAndCollidingKeys) {
    RValue* map = Filled(0, 300);
    // Find-last has to agree with the end of the walk: if it gave any other key, that key would
    // have a successor and the next check would fail.
    RValue* last = Keep(Call("ds_map_find_last", {map}));
    EXPECT_TRUE(IsUndefined(Call("ds_map_find_next", {map, last})));
    EXPECT_TRUE(IsUndefined(Call("ds_map_find_next", {map, Str("absent")})));
    EXPECT_TRUE(IsUndefined(Call("ds_map_find_next", {map, Real(12345.5)})));
    // Key 7 is in the map and its successor is 't145, so undefined here means that the lookup
    // missed. The hash covers the exact bits, and it is checked before the tolerant comparison can
    // accept the key.
    EXPECT_TRUE(IsUndefined(Call("ds_map_find_next", {map, Real(7 + 1e-12)})))
        << "equal within the precision, other bits";

    // Both members of a colliding pair are keys of their own; each one's
    // successor is what the walk shows.
    RValue* pairs = NewMap();
    const double numbers[] = {kCollidingNumberA, kCollidingNumberB};
    // The second round meets only present keys, so it must neither add entries nor move them. The
    // size stays 5: two numbers, two strings and the int64 7.
    for (int round = 0; round < 2; ++round) {
        for (double number : numbers)
            Call("ds_map_set", {pairs, Real(number), Real(number)});
        Call("ds_map_set", {pairs, Str(kCollidingStringA), Real(1)});
        Call("ds_map_set", {pairs, Str(kCollidingStringB), Real(2)});
        Call("ds_map_set", {pairs, Int64(7), Real(3)});
    }
    EXPECT_TRUE(IsReal(Call("ds_map_size", {pairs}), 5));
    // The key was set as a double and is looked up as an int64. Both forms hash alike and compare
    // equal, so they reach one entry, and not its neighbour A with the same hash.
    EXPECT_TRUE(IsReal(Call("ds_map_find_value", {pairs, Int64(static_cast<int64_t>(kCollidingNumberB))}),
                       kCollidingNumberB));
    std::string walk = Walk(pairs);
    // Removes the first member of each colliding pair. The lookups below then check that the
    // second one is still reachable and that A is not answered with the value of B.
    Call("ds_map_delete", {pairs, Real(kCollidingNumberA)});
    Call("ds_map_delete", {pairs, Str(kCollidingStringA)});
    walk += " | " + Walk(pairs);
    EXPECT_TRUE(IsReal(Call("ds_map_find_value", {pairs, Real(kCollidingNumberB)}), kCollidingNumberB));
    EXPECT_TRUE(IsReal(Call("ds_map_find_value", {pairs, Str(kCollidingStringB)}), 2));
    EXPECT_TRUE(IsUndefined(Call("ds_map_find_value", {pairs, Str(kCollidingStringA)})));
    // Setting the deleted keys again puts them behind their partners, so the order within each
    // pair is reversed in the last walk.
    Call("ds_map_set", {pairs, Str(kCollidingStringA), Real(4)});
    Call("ds_map_set", {pairs, Real(kCollidingNumberA), Real(5)});
    walk += " | " + Walk(pairs);
    // The strings come before the numbers although they were set later, because bucket order comes
    // first; within a pair, insertion order decides. The three parts are the map as filled, after
    // the two deletions, and after the two keys were set again.
    EXPECT_EQ(walk, "l7 'c225451337920 'c307233513147 r488399886738949 r41932247766068 | l7 'c307233513147"
                    " r41932247766068 | l7 'c307233513147 'c225451337920 r41932247766068 r488399886738949");
}

// The map against a plain model of its chains: entries in insertion order,
// walked bucket by bucket, a lookup taking the first entry of the same hash
// whose key compares equal. Random sets, adds, deletes, finds and walks over
// a pool of keys that includes colliding hashes, NaN (never equal to
// itself), -0, int64 twins of numbers and strings, while the map grows past
// and shrinks below every index size up to several thousand keys.
TEST_F(DsMapOrderTest, LookupsAndWalksMatchAModelOfTheChains) {
    std::vector<RValue*> pool;
    for (int i = 0; i < 3000; ++i)
        pool.push_back(i % 3 == 0 ? Str(std::string("p").append(std::to_string(i)).c_str())
                                  : Real(i % 3 == 1 ? i : i + 0.5));
    // These reach the entries of the doubles 1, 4, 7 up to 118 under another kind, so a set or
    // delete through one form must act on the other.
    for (int i = 0; i < 40; ++i)
        pool.push_back(Int64(i * 3 + 1)); // the same keys as numbers i * 3 + 1
    pool.push_back(Real(kCollidingNumberA));
    pool.push_back(Real(kCollidingNumberB));
    pool.push_back(Str(kCollidingStringA));
    pool.push_back(Str(kCollidingStringB));
    // No lookup finds NaN, so each set of it appends one more entry and a delete removes none. The
    // walk checks below have to allow for that.
    pool.push_back(Real(std::nan("")));
    pool.push_back(Real(-0.0));
    pool.push_back(Real(0.0));

    // The hash is stored so that sorting and searching need not compute it again. The value is the
    // step that wrote it, so no two entries share one, and comparing values is enough to tell
    // which entry the map returned.
    struct ModelEntry {
        RValue* key;
        uint32_t hash;
        double value;
    };
    for (int buckets : {256, 7, 1}) {
        SCOPED_TRACE(std::to_string(buckets) + " buckets");
        CDS_Map map(buckets);
        // A count of 256 uses all buckets and 1 puts everything into a single chain. 7 is not a
        // power of two: its mask is 6, so just the buckets 0, 2, 4 and 6 are ever filled.
        const uint32_t mask = static_cast<uint32_t>(buckets - 1);
        std::vector<ModelEntry> model;
        auto inOrder = [&] {
            std::vector<ModelEntry> ordered = model;
            // The sort must be stable: the model is kept in insertion order, and entries of one
            // bucket have to stay in it.
            std::stable_sort(ordered.begin(), ordered.end(),
                             [mask](const ModelEntry& a, const ModelEntry& b) {
                                 return (a.hash & mask) < (b.hash & mask);
                             });
            return ordered;
        };
        // Entries of one hash share a bucket, so the first of them in
        // iteration order is the first in insertion order.
        auto modelFind = [&](const RValue* key) -> int {
            // Both tests are needed in the search below. Comparing alone would merge 0 and -0,
            // whose hashes differ; the hash alone would merge the colliding pairs.
            const uint32_t hash = HashDsKey(key);
            for (size_t i = 0; i < model.size(); ++i)
                if (model[i].hash == hash && CompareValues(model[i].key, key, DsPrecision, false) == 0)
                    return static_cast<int>(i);
            return -1;
        };
        // A fixed seed for each bucket count, so a failing step can be reached again.
        std::mt19937 random(static_cast<uint32_t>(buckets));
        for (int step = 0; step < 12000; ++step) {
            // Phases: grow to about 2,500 keys, shrink, grow again.
            const int phase = step / 3000;
            // Steps 0 to 2999 and 6000 to 8999 grow the map, the other two stretches shrink it.
            const bool growing = phase % 2 == 0;
            const int op = static_cast<int>(random() % 10);
            RValue* key = pool[random() % pool.size()];
            const double value = step;
            // While growing, 0 to 5 store, 6 and 7 delete, 8 and 9 look up. While shrinking, 0 and
            // 1 store and 2 to 7 delete, so deletions outnumber insertions.
            if (op < (growing ? 6 : 2)) {
                const int at = modelFind(key);
                // Add is used just for absent keys, where it must report success; a present key
                // drawn with this op goes to Set instead.
                if (op == 0 && at < 0) {
                    EXPECT_TRUE(map.Add(key, Real(value)));
                } else {
                    map.Set(key, Real(value));
                }
                // An overwrite replaces the key as well as the value and keeps the place in the
                // order, so the int64 4 can take over the entry of the double 4.
                if (at >= 0) {
                    model[static_cast<size_t>(at)].value = value;
                    model[static_cast<size_t>(at)].key = key;
                } else {
                    model.push_back({key, HashDsKey(key), value});
                }
            } else if (op < 8) {
                const int at = modelFind(key);
                map.Delete(key);
                // Erasing shifts the later entries down without reordering them, as unlinking one
                // entry from a chain would. A miss must leave both sides unchanged.
                if (at >= 0) model.erase(model.begin() + at);
            } else {
                const int at = modelFind(key);
                const DsMapEntry* entry = map.FindEntry(key);
                // Fatal on a mismatch, because the checks below use the model index and the entry
                // together.
                ASSERT_EQ(entry != nullptr, at >= 0) << step;
                if (entry != nullptr) {
                    EXPECT_EQ(entry->value.val, model[static_cast<size_t>(at)].value) << step;
                }
                // The successor of the found key.
                const DsMapEntry* next = map.NextEntry(key);
                // Asking for the successor of an absent key, or of NaN, must give null and not the
                // start of the walk.
                if (at < 0) {
                    EXPECT_EQ(next, nullptr) << step;
                } else {
                    const std::vector<ModelEntry> ordered = inOrder();
                    size_t i = 0;
                    // The loop has no bound because the entry is known to be in the copy. The
                    // position differs from the model index, as the copy is sorted by bucket.
                    while (ordered[i].key != model[static_cast<size_t>(at)].key ||
                           ordered[i].value != model[static_cast<size_t>(at)].value)
                        ++i;
                    // The successor may lie in a later bucket, with empty ones in between; null is
                    // right just after the very last entry.
                    if (i + 1 == ordered.size()) {
                        EXPECT_EQ(next, nullptr) << step;
                    } else {
                        EXPECT_TRUE(next != nullptr && next->value.val == ordered[i + 1].value) << step;
                    }
                }
            }
            // The count includes each of the repeated NaN entries, since the model appends them as
            // well.
            ASSERT_EQ(map.GetCount(), static_cast<int32_t>(model.size())) << step;
            // A full comparison sorts and walks everything, so it runs at every 500th step, the
            // first one included, and once more at the end.
            if (step % 500 == 0 || step == 11999) {
                const std::vector<ModelEntry> ordered = inOrder();
                std::vector<double> walked;
                // The size limit lets the walk run at most one entry past the expected length. If
                // the links formed a loop, the test would then fail on the comparison and not
                // hang.
                for (const DsMapEntry* entry = map.FirstEntry();
                     entry != nullptr && walked.size() <= ordered.size();
                     entry = map.NextEntry(&entry->key)) {
                    walked.push_back(entry->value.val);
                    // NextEntry looks its key up, and NaN cannot be found, so the walk cannot get
                    // past such an entry. The kind is checked too, because val means a number just
                    // for that kind. The expected list is cut at the same point, after the value
                    // of the NaN entry.
                    if (std::isnan(entry->key.val) && (entry->key.kind & KIND_MASK) == VALUE_REAL) break;
                }
                std::vector<double> expected;
                for (const ModelEntry& e : ordered) {
                    expected.push_back(e.value);
                    if (std::isnan(e.key->val) && (e.key->kind & KIND_MASK) == VALUE_REAL) break;
                }
                EXPECT_EQ(walked, expected) << step;
                std::vector<double> visited;
                // This pass goes from entry to entry without looking up keys, so it must also
                // reach what lies behind a NaN and is compared with the whole model.
                map.ForEachEntry([&](const DsMapEntry* entry) { visited.push_back(entry->value.val); });
                std::vector<double> all;
                for (const ModelEntry& e : ordered)
                    all.push_back(e.value);
                EXPECT_EQ(visited, all) << step;
            }
        }
    }
}

// Past the index size where homes start to follow the numbers (12,288
// distinct hashes): 30,000 keys, every third deleted and every sixth set
// again, walk in bucket order and insertion order within a bucket.
TEST_F(DsMapOrderTest, LargeMapsKeepTheOrderAndFindEveryKey) {
    // The four forms below do not overlap: whole numbers from 0 up, halves, strings, and negative
    // quarters such as -0.75 for i = 3. So there are 30,000 separate keys, and the value i tells
    // which key an entry belongs to.
    constexpr int kKeys = 30000;
    std::vector<RValue*> keys;
    for (int i = 0; i < kKeys; ++i) {
        switch (i % 4) {
        case 0:
            keys.push_back(Real(i));
            break;
        case 1:
            keys.push_back(Real(i + 0.5));
            break;
        case 2:
            keys.push_back(Str(std::string("k").append(std::to_string(i)).c_str()));
            break;
        default:
            keys.push_back(Real(-i * 0.25));
            break;
        }
    }
    CDS_Map map;
    std::vector<int> inserted; // key indices in insertion order
    for (int i = 0; i < kKeys; ++i) {
        map.Set(keys[static_cast<size_t>(i)], Real(i));
        inserted.push_back(i);
    }
    // Takes out 10,000 keys spread over the chains. Half of them are set again below and have to
    // land at the ends of their chains, as the list of indices records.
    for (int i = 0; i < kKeys; i += 3)
        map.Delete(keys[static_cast<size_t>(i)]);
    std::erase_if(inserted, [](int i) { return i % 3 == 0; });
    for (int i = 0; i < kKeys; i += 6) {
        map.Set(keys[static_cast<size_t>(i)], Real(i));
        inserted.push_back(i);
    }
    // 20,000 keys that were not deleted plus 5,000 set again make 25,000.
    ASSERT_EQ(map.GetCount(), static_cast<int32_t>(inserted.size()));
    for (int i = 0; i < kKeys; ++i) {
        const DsMapEntry* entry = map.FindEntry(keys[static_cast<size_t>(i)]);
        // Key 3 was deleted for good, key 6 was deleted and set again, key 7 was not touched.
        const bool present = i % 3 != 0 || i % 6 == 0;
        ASSERT_EQ(entry != nullptr, present) << i;
        if (present) {
            ASSERT_EQ(entry->value.val, i) << i;
        }
    }
    std::vector<int> expected = inserted;
    // The mask 255 is the bucket choice of a map made with the default count of 256. Whatever the
    // map uses to find keys faster at this size must not show in the order.
    std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) {
        return (HashDsKey(keys[static_cast<size_t>(a)]) & 255) <
               (HashDsKey(keys[static_cast<size_t>(b)]) & 255);
    });
    std::vector<int> walked;
    // Each step looks up the key of the entry before it, so this also runs 25,000 successor
    // lookups on the large map.
    for (const DsMapEntry* entry = map.FirstEntry(); entry != nullptr; entry = map.NextEntry(&entry->key))
        walked.push_back(static_cast<int>(entry->value.val));
    EXPECT_EQ(walked, expected);
}

TEST_F(DsMapOrderTest, KeyHashesAreTheCrcOfTheKey) {
    std::string text;
    // The letter is added after the check, so the text has exactly the given length, starting with
    // the empty string, and goes on a, h, o. Going up to 40 in single steps covers each remainder
    // that hashing in blocks of several bytes could leave.
    for (int length = 0; length <= 40; ++length) {
        EXPECT_EQ(HashDsKey(Str(text.c_str())), CRC32String(text.c_str())) << length;
        text += static_cast<char>('a' + length * 7 % 26);
    }
    // The hash covers the raw eight bytes of the double. This is why 0 and -0, though equal, are
    // separate keys with their own places in the walks above.
    for (double d : {0.0, -0.0, 0.5, 1.0, 3.25, -7.0, 1e300, 123456789.0, kCollidingNumberA}) {
        EXPECT_EQ(HashDsKey(Real(d)), CRC32(&d, sizeof(d))) << d;
    }
}

} // namespace
