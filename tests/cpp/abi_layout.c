/* Prints the layout of qirex_factory.h's public structs and table: one line per struct (its size)
 * and per member (its offset). The C++ tests compare the output with include/qirex_factory.abi,
 * so that a change of the C ABI is always deliberate. The same file is also compiled as C++11,
 * and both builds treat every warning as an error: the header compiles clean either way. */
#include <stddef.h>
#include <stdio.h>

#include "qirex_factory.h"

#define SIZE(T) printf("%s size %zu\n", #T, sizeof(T))
#define AT(T, m) printf("%s.%s offset %zu\n", #T, #m, offsetof(T, m))

int main(void) {
    printf("version %d.%d\n", QIREX_FACTORY_ABI_MAJOR, QIREX_FACTORY_ABI_MINOR);
    SIZE(QirexText);
    AT(QirexText, data);
    AT(QirexText, size);
    SIZE(QirexTime);
    AT(QirexTime, seconds);
    AT(QirexTime, nanoseconds);
    SIZE(QirexPair);
    AT(QirexPair, kind);
    AT(QirexPair, code);
    AT(QirexPair, base);
    AT(QirexPair, quote);
    AT(QirexPair, min_volume);
    AT(QirexPair, min_price);
    AT(QirexPair, min_amount);
    SIZE(QirexCandle);
    AT(QirexCandle, kind);
    AT(QirexCandle, code);
    AT(QirexCandle, interval);
    AT(QirexCandle, open_time);
    AT(QirexCandle, close_time);
    AT(QirexCandle, open);
    AT(QirexCandle, high);
    AT(QirexCandle, low);
    AT(QirexCandle, close);
    AT(QirexCandle, volume);
    AT(QirexCandle, amount);
    AT(QirexCandle, trades);
    SIZE(QirexOrder);
    AT(QirexOrder, id);
    AT(QirexOrder, kind);
    AT(QirexOrder, type);
    AT(QirexOrder, side);
    AT(QirexOrder, code);
    AT(QirexOrder, status);
    AT(QirexOrder, volume);
    AT(QirexOrder, price);
    AT(QirexOrder, filled_volume);
    AT(QirexOrder, filled_price);
    AT(QirexOrder, fee);
    AT(QirexOrder, create_time);
    SIZE(QirexPosition);
    AT(QirexPosition, kind);
    AT(QirexPosition, code);
    AT(QirexPosition, side);
    AT(QirexPosition, volume);
    AT(QirexPosition, price);
    AT(QirexPosition, leverage);
    SIZE(QirexFactoryAPI);
    AT(QirexFactoryAPI, major);
    AT(QirexFactoryAPI, minor);
    AT(QirexFactoryAPI, size);
    AT(QirexFactoryAPI, new_pair);
    AT(QirexFactoryAPI, new_candle);
    AT(QirexFactoryAPI, new_order);
    AT(QirexFactoryAPI, new_position);
    AT(QirexFactoryAPI, new_enum);
    AT(QirexFactoryAPI, new_source);
    SIZE(QirexRecordSource);
    AT(QirexRecordSource, kind);
    AT(QirexRecordSource, state);
    AT(QirexRecordSource, fill);
    AT(QirexRecordSource, release);
    printf("QIREX_RUN_MODE %d, QIREX_EVENT_TYPE %d\n", QIREX_RUN_MODE, QIREX_EVENT_TYPE);
    printf("QIREX_RECORD_PAIR %d, QIREX_RECORD_POSITION %d\n", QIREX_RECORD_PAIR,
           QIREX_RECORD_POSITION);
    printf("QIREX_FILL_FAILED %d\n", QIREX_FILL_FAILED);
    printf("capsule %s\n", QIREX_FACTORY_CAPSULE_NAME);
    printf("source capsule %s\n", QIREX_RECORD_SOURCE_CAPSULE_NAME);
    return 0;
}
