/* Work buffers. Each engine is started with a work buffer that the caller allocates and
   keeps until the engine is stopped. The engine keeps the results of its calls (detection
   records, estimate arrays, feature bytes) in memory it owns, valid until its next call. */
#ifndef TAMBLET_FACESDK_MEMORY_H
#define TAMBLET_FACESDK_MEMORY_H

/* The smallest work buffer any start accepts: 1 MiB. */
#define FACESDK_MIN_WORK_BUFFER_SIZE (1024 * 1024)

#endif
