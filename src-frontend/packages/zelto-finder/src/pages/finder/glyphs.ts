import { icons } from '../../icons'

export const StarFillIcon = icons.StarFillIcon!
export const ComputerIcon = icons.ComputerIcon!
export const Info2Icon = icons.Info2Icon!
