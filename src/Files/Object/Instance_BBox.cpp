#include "Files/Object/Instance_BBox.h"

#include "Files/Object/Instance.h"

void Compute_BoundingBox(CInstance* instance, bool) {
    // Until the box computation from the collision sprite is in place, the
    // box is the instance's position.
    instance->bbox_left = instance->x;
    instance->bbox_right = instance->x;
    instance->bbox_top = instance->y;
    instance->bbox_bottom = instance->y;
    instance->m_flags &= ~INSTANCE_FLAG_BBOX_DIRTY;
}
