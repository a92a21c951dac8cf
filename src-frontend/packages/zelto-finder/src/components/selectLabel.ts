export type OptionField = string | ((option: unknown) => unknown)

function fieldOf(option: unknown, field: OptionField): unknown {
  if (typeof field === 'function') return field(option)
  if (option === null || typeof option !== 'object') return undefined
  return (option as Record<string, unknown>)[field]
}

function asText(value: unknown): string {
  return value === null || value === undefined ? '' : String(value)
}

// The text a select shows for its chosen value; a value that no option
// carries is shown as it is.
export function optionLabelOf(
  value: unknown,
  options: unknown,
  optionLabel?: OptionField,
  optionValue?: OptionField,
): string {
  if (value === null || value === undefined) return ''
  if (optionValue) {
    if (Array.isArray(options)) {
      const index = options.findIndex((option) => fieldOf(option, optionValue) === value)
      if (index >= 0 && optionLabel) return asText(fieldOf(options[index], optionLabel))
    }
    return String(value)
  }
  if (typeof value === 'object' && optionLabel) return asText(fieldOf(value, optionLabel))
  return String(value)
}
