/*
 * Creates the detection models and decides which of them sees each frame. Water comes first and
 * keeps the frame to itself while it runs, then glove, and film gets its turn only when both are
 * paused or unusable. Statuses are collected in the caller's list and not sent from here.
 */
#include "touch_tf_model_operation.h"
#include "kinora_log_levels.h"

#include "touch_tf_model_film.h"
#include "touch_tf_model_glove.h"
#include "touch_tf_model_water_check.h"

#include <exception>

namespace kinora {

TouchTfModelOperation* TouchTfModelOperation::touchTfModelOperation = nullptr;

TouchTfModelOperation::TouchTfModelOperation(int columns, int rows)
    : columnCount(columns), rowCount(rows) {
    KINORA_THP_LOG(KINORA_LOG_STATE, "%s:TouchTfModelOperation", "TouchTfModelOperation");
}

TouchTfModelOperation::~TouchTfModelOperation() {
    // Deleting through the base pointer runs the subclass destructor, which joins that model's
    // worker. The named pointers refer to the same objects and are only cleared.
    for (TouchTfModel* model : models) delete model;
    models.clear();
    glove = nullptr;
    film = nullptr;
    water = nullptr;
    KINORA_THP_LOG(KINORA_LOG_STATE, "%s:~TouchTfModelOperation", "~TouchTfModelOperation");
}

namespace {

// A model whose worker cannot start is left out; the others still run.
template <typename Model>
Model* create(int columns, int rows) {
    // The base constructor throws when its thread cannot start. A model file that fails to load
    // does not throw; it yields a model that is not ready.
    try {
        return new Model(columns, rows);
    } catch (const std::exception& e) {
        KINORA_THP_LOG(KINORA_LOG_ERR, "%s:err model not created: %s", "init", e.what());
        return nullptr;
    }
}

}  // namespace

void TouchTfModelOperation::init(StatusList& out) {
    glove = create<TouchTfModelGlove>(columnCount, rowCount);
    if (glove != nullptr) models.push_back(glove);
    film = create<TouchTfModelFilm>(columnCount, rowCount);
    if (film != nullptr) {
        models.push_back(film);
        // Queued even if the film model is not ready, because the status comes from the stored
        // property and not from the model.
        out.push(film->persistedStatus());
    }
    water = create<TouchTfModelWaterCheck>(columnCount, rowCount);
    if (water != nullptr) models.push_back(water);
}

void TouchTfModelOperation::notifyRawData(int32_t* const* frameBuffers, int frameIndex,
                                          int pointCount, StatusList& out) {
    // Only fully set-up models are offered frames; the others count as not running.
    if (water != nullptr && water->isReady()) {
        water->offerFrame(frameBuffers, frameIndex, pointCount);
        // The pause state decides the routing, not whether the frame was taken: a running water
        // model blocks the others either way.
        if (!water->isPaused()) {
            // Film and glove are reset once per water run. The flag is cleared as soon as a frame
            // gets past the water model, so the next run sends the reset again.
            if (!waterResetSent) {
                out.push(KINORA_STATUS_FILM_NONE);
                out.push(KINORA_STATUS_GLOVE_OFF);
                waterResetSent = true;
            }
            return;
        }
    }
    waterResetSent = false;
    if (glove != nullptr && glove->isReady()) {
        glove->offerFrame(frameBuffers, frameIndex, pointCount);
        // Glove takes no frame after index 2, yet film still gets nothing until glove has paused
        // itself.
        if (!glove->isPaused()) return;
    }
    if (film != nullptr && film->isReady()) film->offerFrame(frameBuffers, frameIndex, pointCount);
}

}  // namespace kinora
