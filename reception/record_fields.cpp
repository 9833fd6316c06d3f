// A received line as a record of fields: split at its commas, and told whether it is a sensor
// line.
#include "reception/reception.h"

#include <cstring>

void SplitRecord(char* record, size_t size)
{
    const size_t end = size < FieldsLimit ? size : FieldsLimit;
    for (size_t i = 0; i < end; ++i) {
        if (record[i] == ',')
            record[i] = '\0';
    }
}

bool IsSensorLine(const char* record)
{
    return std::strncmp(record, SensorPrefix, SensorPrefixLength) == 0;
}
