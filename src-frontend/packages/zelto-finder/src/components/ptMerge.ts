import { mergeProps, normalizeClass } from 'vue'
import { twMerge } from 'tailwind-merge'

type Props = Record<string, unknown>

// Pass-through merge for the kit: of two utility classes that set the same
// thing the later wins; listeners chain and styles combine as Vue merges them.
export function ptMerge(...sets: unknown[]): Props {
  const props = sets.filter((set): set is Props => !!set && typeof set === 'object')
  const classLists = props.map((set) => normalizeClass(set.class)).filter(Boolean)
  // Called for every part of every cell: with one class list there is nothing to resolve.
  const classes = classLists.length > 1 ? twMerge(...classLists) : (classLists[0] ?? '')
  const merged = mergeProps(...props.map(({ class: _class, ...rest }) => rest)) as Props
  return classes ? { ...merged, class: classes } : merged
}

export const mergedPtOptions = { mergeSections: true, mergeProps: ptMerge }
