// How far the world's filter updates go.
#pragma once

enum hkpUpdateCollisionFilterOnWorldMode
{
    HK_UPDATE_FILTER_ON_WORLD_FULL_CHECK = 0,
    HK_UPDATE_FILTER_ON_WORLD_DISABLE_ENTITY_ENTITY_COLLISIONS_ONLY = 1
};

enum hkpUpdateCollectionFilterMode
{
    HK_UPDATE_COLLECTION_FILTER_IGNORE_SHAPE_COLLECTIONS = 0,
    HK_UPDATE_COLLECTION_FILTER_PROCESS_SHAPE_COLLECTIONS = 1
};
