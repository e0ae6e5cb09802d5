// The five exported functions: thin wrappers over the instance.
#include "halvoramide.h"

#include "base/log.h"
#include "instance.h"

using namespace halvo;

extern "C" {

// The null record makes instance_init load the tuning from xml_location; the null checks on handle
// and param are made there.
int32_t halvoramide_init(scene_handle **handle, const init_param *param) {
    return instance_init(handle, param, nullptr);
}

int32_t halvoramide_deinit(scene_handle **handle) { return instance_deinit(handle); }

int32_t halvoramide_run(scene_handle *handle, scene_param *param) {
    log_debug("enter halvomide_run\n");
    log_debug("handle:%p\n", static_cast<void *>(handle));
    // instance_run dereferences the handle without a test, so null must stop here. The result is
    // 1, while a null param gives -1 from instance_run.
    if (handle == nullptr) {
        log_error("halvomide_run: handle is null!\n");
        return 1;
    }
    return instance_run(handle, param);
}

// The same guard as for the run call: instance_run_lls needs a non-null handle and checks param
// itself.
int32_t halvoramide_run_LLS(scene_handle *handle, scene_param *param) {
    log_debug("enter halvomide_run_LLS\n");
    log_debug("handle:%p\n", static_cast<void *>(handle));
    if (handle == nullptr) {
        log_error("halvomide_run_LLS: handle is null!\n");
        return 1;
    }
    return instance_run_lls(handle, param);
}

int32_t halvoramide_run_flash(scene_handle *handle, scene_param *param) {
    log_debug("enter halvomide_run_flash\n");
    log_debug("handle:%p\n", static_cast<void *>(handle));
    if (handle == nullptr) {
        log_error("halvomide_run_flash: handle is null!\n");
        return 1;
    }
    return instance_run_flash(handle, param);
}

}  // extern "C"
