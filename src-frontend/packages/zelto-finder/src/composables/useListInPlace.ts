import { shallowReactive, watch, type ShallowReactive } from 'vue'

// One array that follows the given lists by changing in place. A table that
// is handed a new array draws every row again, and a component that reads a
// new array in its render draws its slots again; an array that stays the same
// object, with only the changed items swapped, lets both redraw just those.
export function useListInPlace<T>(source: () => readonly T[]): ShallowReactive<T[]> {
  const list = shallowReactive<T[]>([])
  watch(
    source,
    (next) => {
      next.forEach((item, index) => {
        if (list[index] !== item) list[index] = item
      })
      if (list.length !== next.length) list.length = next.length
    },
    { immediate: true, flush: 'sync' },
  )
  return list
}
