/*
 * Keeps the parse state's names, ids and content-type runs in standard containers behind opaque
 * root pointers. The first add through a null root allocates the container, finds and walks take a
 * null root as empty, and a free puts the root back to null so that it can be filled again. Each
 * add catches a failed allocation itself, so that this exception does not pass out through the C
 * interface.
 */
#include "cfg_maps.h"

#include <stdio.h>
#include <string.h>

#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "kxc_globals.h"

struct smap {
    std::map<std::string, int> entries;
};
struct imap {
    std::map<int, int> entries;
};
struct fltmap {
    std::map<std::pair<int, int>, const char *> entries;
};
struct ctmap {
    std::vector<ctmap_key> keys; /* kept sorted by the caller's comparator */
};

int smap_add(smap **map, const char *key, int value)
{
    try {
        if (!*map)
            *map = new smap;
        return (*map)->entries.emplace(key, value).second ? 0 : -1;
    } catch (const std::bad_alloc &) {
        return -2;
    }
}

int smap_find(smap *map, const char *key)
{
    if (!map)
        return -1;
    auto found = map->entries.find(key);
    // Since -1 means absent, only values from 0 up, such as array indexes, can be told apart from
    // a miss.
    return found == map->entries.end() ? -1 : found->second;
}

int smap_del(smap **map, const char *key)
{
    if (!*map)
        return -1;
    auto found = (*map)->entries.find(key);
    if (found == (*map)->entries.end())
        return -1;
    // Copied out first, because the erase invalidates the iterator.
    int value = found->second;
    (*map)->entries.erase(found);
    return value;
}

void smap_walk(smap *map, void (*visit)(const char *, int, void *), void *data)
{
    if (!map)
        return;
    // The callback must not delete the entry it is given, as the loop still steps on from it.
    for (const auto &entry : map->entries)
        visit(entry.first.c_str(), entry.second, data);
}

void smap_free(smap **map)
{
    delete *map;
    *map = nullptr;
}

int imap_add(imap **map, int key, int value)
{
    try {
        if (!*map)
            *map = new imap;
        return (*map)->entries.emplace(key, value).second ? 0 : -1;
    } catch (const std::bad_alloc &) {
        if (kxc_stdout)
            fprintf(stderr, "malloc error");
        // Out of memory gives the same -1 as a duplicate key, unlike smap_add, which returns -2.
        return -1;
    }
}

int imap_find(imap *map, int key)
{
    if (!map)
        return -1;
    auto found = map->entries.find(key);
    return found == map->entries.end() ? -1 : found->second;
}

void imap_walk(imap *map, void (*visit)(int, int, void *), void *data)
{
    if (!map)
        return;
    for (const auto &entry : map->entries)
        visit(entry.first, entry.second, data);
}

void imap_free(imap **map)
{
    delete *map;
    *map = nullptr;
}

int fltmap_add(fltmap **map, int first, int second, const char *name)
{
    try {
        if (!*map)
            *map = new fltmap;
        // Only the pointer is stored, so the text must stay valid for as long as the map is
        // searched.
        return (*map)->entries.emplace(std::make_pair(first, second), name).second ? 0 : -1;
    } catch (const std::bad_alloc &) {
        return -2;
    }
}

const char *fltmap_find(fltmap *map, int first, int second)
{
    if (!map)
        return nullptr;
    auto found = map->entries.find(std::make_pair(first, second));
    return found == map->entries.end() ? nullptr : found->second;
}

void fltmap_free(fltmap **map)
{
    delete *map;
    *map = nullptr;
}

const ctmap_key *ctmap_add(ctmap **map, ctmap_key key, ctmap_compare compare, void *data)
{
    try {
        if (!*map)
            *map = new ctmap;
        std::vector<ctmap_key> &keys = (*map)->keys;
        size_t low = 0, high = keys.size();
        // Binary search for the first run that does not sort before the new one. With runs sorting
        // as 10, 20, 30 and a new 25, mid 1 moves low to 2, mid 2 moves high to 2, and the key
        // goes in at 2.
        while (low < high) {
            size_t mid = (low + high) / 2;
            int order = compare(&keys[mid], &key, data);
            // Points into the vector, so it holds only until the next insertion or free.
            if (order == 0)
                return &keys[mid];
            if (order < 0)
                low = mid + 1;
            else
                high = mid;
        }
        keys.insert(keys.begin() + long(low), key);
        return nullptr;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void ctmap_free(ctmap **map)
{
    delete *map;
    *map = nullptr;
}
