import { onMounted, onUnmounted, shallowRef, type Component, type ShallowRef } from 'vue'

// A component whose code is loaded only once the page's first frame has been
// drawn, so that a heavy part does not hold back the first paint of the rest.
// None until it has arrived; a failed load leaves it none.
export function useAfterFirstFrame(
  load: () => Promise<{ default: Component }>,
): ShallowRef<Component | null> {
  const component = shallowRef<Component | null>(null)
  let gone = false
  onMounted(() => {
    // A task queued from an animation frame runs after that frame is drawn.
    requestAnimationFrame(() =>
      setTimeout(() => {
        load().then(
          (module) => {
            if (!gone) component.value = module.default
          },
          (error) => console.error('Failed to load a part of the page:', error),
        )
      }, 0),
    )
  })
  onUnmounted(() => (gone = true))
  return component
}
