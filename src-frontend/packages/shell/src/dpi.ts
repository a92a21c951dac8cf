export class PhysicalPosition {
  constructor(
    readonly x: number,
    readonly y: number,
  ) {}

  toLogical(scaleFactor: number): LogicalPosition {
    return new LogicalPosition(this.x / scaleFactor, this.y / scaleFactor)
  }
}

export class LogicalPosition {
  constructor(
    readonly x: number,
    readonly y: number,
  ) {}
}

export class PhysicalSize {
  constructor(
    readonly width: number,
    readonly height: number,
  ) {}

  toLogical(scaleFactor: number): LogicalSize {
    return new LogicalSize(this.width / scaleFactor, this.height / scaleFactor)
  }
}

export class LogicalSize {
  constructor(
    readonly width: number,
    readonly height: number,
  ) {}
}
