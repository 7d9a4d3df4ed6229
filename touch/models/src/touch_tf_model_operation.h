// The model owner: creates the three models and routes each stored frame to them.
#pragma once

#include "kinora_internal.h"
#include "touch_tf_model.h"

#include <list>

namespace kinora {

class TouchTfModelGlove;
class TouchTfModelFilm;
class TouchTfModelWaterCheck;

class TouchTfModelOperation {
  public:
    static TouchTfModelOperation* touchTfModelOperation;

    TouchTfModelOperation(int columnCount, int rowCount);
    ~TouchTfModelOperation();
    TouchTfModelOperation(const TouchTfModelOperation&) = delete;
    TouchTfModelOperation& operator=(const TouchTfModelOperation&) = delete;

    // Creates the glove, film and water models in that order; the film's persisted status goes
    // to `out`, to be sent once the library's lock is released.
    void init(StatusList& out);
    // Hands one stored frame to the models; status codes to send afterwards go to `out`.
    void notifyRawData(int32_t* const* frameBuffers, int frameIndex, int pointCount,
                       StatusList& out);

    int32_t columnCount;
    int32_t rowCount;
    std::list<TouchTfModel*> models;
    TouchTfModelGlove* glove = nullptr;
    TouchTfModelFilm* film = nullptr;
    TouchTfModelWaterCheck* water = nullptr;
    bool waterResetSent = false;
};

}  // namespace kinora
