import { shallowReactive, shallowRef, watch, type ShallowReactive, type ShallowRef } from 'vue'

// One array that follows the given lists by changing in place. A table that
// is handed a new array draws every row again, and a component that reads a
// new array in its render draws its slots again; an array that stays the same
// object, with only the changed items swapped, lets both redraw just those.
// A list of another length is a new array: the kit's virtual scroller lays
// its rows out again only for a new array of a new length.
export function useListInPlace<T>(source: () => readonly T[]): ShallowRef<ShallowReactive<T[]>> {
  const list = shallowRef(shallowReactive<T[]>([]))
  watch(
    source,
    (next) => {
      if (list.value.length !== next.length) {
        list.value = shallowReactive([...next])
        return
      }
      next.forEach((item, index) => {
        if (list.value[index] !== item) list.value[index] = item
      })
    },
    { immediate: true, flush: 'sync' },
  )
  return list
}
